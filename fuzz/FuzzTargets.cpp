/*
 * Turns one block of fuzz bytes into an image, picture, menu, language pack, PNG or patch text and
 * runs the program's own code over it. The targets that need a firmware image settle the base
 * address word in its header at 0x24 to 0x27, then load the buffer into a FirmwareImage, where an
 * address is the base plus the offset. Working state is local to each call, apart from the output
 * path that FuzzReplacePlan keeps. Where a target catches, it catches QuillError alone, as a
 * refusal of bad data; any other exception escapes and ends the run as a finding.
 */
#include "FuzzTargets.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "compare/FlashMap.h"
#include "compare/ImageDiff.h"
#include "compare/Sheets.h"
#include "decode/DecodePicture.h"
#include "export/Encoder.h"
#include "firmware/FirmwareImage.h"
#include "menu/LanguageTable.h"
#include "menu/MenuTree.h"
#include "patch/PatchApply.h"
#include "picture/PngPicture.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/MenuCommands.h"
#include "session/Session.h"

namespace quill::fuzz {

namespace {

// A small region, so that an input costs no 32 MiB.
constexpr std::uint32_t RegionSize = 1u << 20;

// Cuts the input to what a region of RegionSize holds, and pads a short or empty one with zeros to
// 0x28 bytes so that the base address word exists. That word is little-endian: clearing its two
// low bytes turns 0x44123456 into 0x44120000.
std::vector<std::uint8_t> ImageBytes(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + std::min<std::size_t>(size, RegionSize));
  if (bytes.size() < 0x28) bytes.resize(0x28, 0);
  bytes[0x24] = bytes[0x25] = 0;  // keep the base at a multiple of 0x10000 near the data
  return bytes;
}

}  // namespace

void FuzzImage(const std::uint8_t* data, std::size_t size) {
  Session s(RegionSize);
  RecordingClipboard clipboard;
  s.clipboard = &clipboard;
  const auto bytes = ImageBytes(data, size);
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  // A refused discovery does not end the run: the packs and rows below are still tried on the
  // state it left.
  try {
    DiscoverPackTable(s);
  } catch (const QuillError&) {
  }
  for (int j = 1; j < 4; ++j) {
    try {
      ChoosePack(s, j);
    } catch (const QuillError&) {
    }
  }
  // The row count follows from the input, so at most rows 1 to 7 are shown to bound the time of a
  // run.
  for (int row = 1; row < std::min(s.grid.RowCount(), 8); ++row) {
    try {
      SelectPictureRow(s, row);
    } catch (const QuillError&) {
    }
  }
}

void FuzzPicture(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > RegionSize) return;
  // The picture's bytes, without the option byte data[0], go to offset 0x1000. With the base
  // 0x44000000 set below, that is the address 0x44001000 handed to DecodePicture.
  std::vector<std::uint8_t> bytes(0x1000 + size, 0);
  bytes[0x27] = 0x44;
  std::copy(data + 1, data + size, bytes.begin() + 0x1000);
  FirmwareImage image(static_cast<std::uint32_t>(bytes.size()));
  image.LoadFromBuffer(bytes.data(), bytes.size());
  Palette palette{};
  PixelBitBuffer bits;
  PngPicture picture;
  DecodeOptions options;
  options.iconPack = (data[0] & 1) != 0;
  DecodePicture(image, 0x44001000, options, palette, bits, picture);
  if (picture.Width() > 0 && picture.Height() > 0) {
    Bitmap preview;
    preview.Resize(picture.Width(), picture.Height());
    // The first byte fills all three colour channels: 0x80 gives the grey 0x808080.
    preview.Fill(data[0] * 0x010101u);
    picture.CopyToBitmap(preview);
  }
}

void FuzzMenu(const std::uint8_t* data, std::size_t size) {
  const std::size_t at = MainMenuList - 0x440F0000u;  // base 0x440F0000
  // The input is cut so that offset and bytes together fit the region; bytes.size() - at below is
  // the length that remained.
  std::vector<std::uint8_t> bytes(at + std::min<std::size_t>(size, RegionSize - at), 0);
  bytes[0x26] = 0x0F;
  bytes[0x27] = 0x44;
  std::copy(data, data + (bytes.size() - at), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  FirmwareImage image(RegionSize);
  image.LoadFromBuffer(bytes.data(), bytes.size());
  LanguageTable texts;
  texts.LoadFromBuffer("0x0001: one\n0x0002: two\n");
  MenuTree tree;
  const int root = tree.AddRoot();
  BuildMenuTree(tree, image, texts, MainMenuList, root);
  // Starts past the root and stops before node 64, so a menu that fans out widely cannot make one
  // input slow.
  for (std::size_t n = 1; n < tree.Nodes().size() && n < 64; ++n) {
    ShowMenuItemDetails(image, texts, tree.Nodes()[n].record);
  }
}

void FuzzPngEncode(const std::uint8_t* data, std::size_t size) {
  PngPicture picture;
  try {
    picture.LoadPngMemory(data, size, "input");
    picture.AddAlpha();
    const EncodedPicture encoded = EncodeRlePicture(picture);
    // The buffer is sized to the encoded picture, with 256 zero bytes kept after it.
    std::vector<std::uint8_t> bytes(0x1000 + encoded.bytes.size() + 256, 0);
    bytes[0x27] = 0x44;
    std::copy(encoded.bytes.begin(), encoded.bytes.end(), bytes.begin() + 0x1000);
    FirmwareImage image(static_cast<std::uint32_t>(bytes.size()));
    image.LoadFromBuffer(bytes.data(), bytes.size());
    Palette palette{};
    PixelBitBuffer bits;
    PngPicture back;
    DecodePicture(image, 0x44001000, DecodeOptions{}, palette, bits, back);
  } catch (const QuillError&) {
  }
}

// Nothing is caught here: reading a language pack is expected to accept any bytes, so an exception
// is a finding.
void FuzzLangPack(const std::uint8_t* data, std::size_t size) {
  LanguageTable table;
  table.LoadFromBuffer(std::string_view(reinterpret_cast<const char*>(data), size));
}

void FuzzPngRead(const std::uint8_t* data, std::size_t size) {
  PngPicture picture;
  try {
    picture.LoadPngMemory(data, size, "input", MaxReplacePixels);
  } catch (const QuillError&) {
  }
}

void FuzzReplacePlan(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t Head = 5;
  if (size < Head) return;
  // Both sides wrap into 1 to 16: a byte of 15 gives 16, and 16 gives 1 again.
  const int w = data[0] % 16 + 1, h = data[1] % 16 + 1;
  const std::size_t pixelBytes = static_cast<std::size_t>(w) * h * 4;
  if (size < Head + pixelBytes) return;
  PngPicture picture;
  picture.Reset(w, h, false);
  const std::uint8_t* px = data + Head;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, px += 4) {
      picture.SetPixelColour(x, y,
                             px[0] | (px[1] << 8) | (static_cast<std::uint32_t>(px[2]) << 16));
      picture.AlphaRow(y)[x] = px[3];
    }
  }
  // What follows the pixels may be empty; ImageBytes then supplies a header of zeros.
  const auto bytes = ImageBytes(data + Head + pixelBytes, size - Head - pixelBytes);
  FirmwareImage image(RegionSize);
  image.LoadFromBuffer(bytes.data(), bytes.size());
  // The new file goes to memory-backed storage where there is some: one per process.
  static const std::string out = [] {
    const std::filesystem::path shm("/dev/shm");
    std::error_code ec;
    // With the error code, a missing /dev/shm gives false instead of throwing, and the temporary
    // folder is used.
    const auto folder =
        std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return (folder / ("quillrake-fuzz-" + std::to_string(stamp) + ".raw")).string();
  }();
  const std::uint8_t bits = data[4];
  ReplaceOptions options;
  options.fit = (bits & 1) != 0;
  options.free = (bits & 2) != 0;
  // The upper five bits give 2 to 31 colours: 0x84 >> 3 is 16, so 18 colours; the values 30 and 31
  // wrap to 2 and 3.
  if ((bits & 4) != 0) options.colours = 2 + (bits >> 3) % 30;
  try {
    ImageEditor editor("input.raw", bytes, image);
    // A fixed address is tried only with both top bits set and without the free option. It starts
    // at the middle of the image in steps of 64 bytes: for 0x20000 bytes and data[2] = 3 it is the
    // base + 0x100C0. In a small image it can lie past the end.
    if ((bits & 0xC0) == 0xC0 && !options.free) {
      options.at = editor.Base() + static_cast<std::uint32_t>(bytes.size() / 2 + data[2] * 64u);
    }
    const ReplacePlan plan = editor.Plan(data[2] % 8, data[3] % 16, picture, options);
    if (!plan.Ok()) return;
    editor.Apply(image, plan);
    FirmwareImage scratch(RegionSize);
    editor.Write(out, nullptr, &scratch);
    std::error_code ec;
    std::filesystem::remove(out, ec);
  } catch (const QuillError&) {
  }
}

void FuzzCompare(const std::uint8_t* data, std::size_t size) {
  const auto a = ImageBytes(data, size);
  auto b = a;
  std::uint32_t at = 0;
  // Reads up to four bytes, highest first; a shorter input uses what it has and an empty one
  // leaves 0.
  for (std::size_t k = 0; k < 4 && k < size; ++k) at = at << 8 | data[k];
  // XOR with a value other than zero changes every byte it touches. The offsets wrap at the end,
  // and as ImageBytes gives at least 40 bytes, the 32 are distinct. They can fall on the header,
  // so the two images may differ in base address too.
  for (std::size_t k = 0; k < 32; ++k) b[(at + k) % b.size()] ^= 0x5A;
  auto x = std::make_unique<FirmwareImage>(RegionSize),
       y = std::make_unique<FirmwareImage>(RegionSize);
  x->LoadFromBuffer(a.data(), a.size());
  y->LoadFromBuffer(b.data(), b.size());
  try {
    DiffOptions options;
    options.keepPictures = true;
    DiffSheet(DiffImages(*x, a, *y, b, options));
  } catch (const QuillError&) {
  }
  try {
    MapStrip(MapImage(*x, a));
  } catch (const QuillError&) {
  }
  try {
    const Patch patch = ParsePatchText(std::string_view(reinterpret_cast<const char*>(data), size));
    const PatchCheck check = CheckPatch(patch, a, x->BaseAddress(), false);
    // Applied only when the check against a found no mismatch; b is not read again afterwards.
    if (check.mismatchCount == 0) ApplyPatch(patch, b, x->BaseAddress(), false);
  } catch (const QuillError&) {
  }
}

// Names match exactly; the caller must test for null before calling the result.
Target TargetByName(const std::string& name) {
  if (name == "image_fuzzer") return FuzzImage;
  if (name == "picture_fuzzer") return FuzzPicture;
  if (name == "menu_fuzzer") return FuzzMenu;
  if (name == "png_encode_fuzzer") return FuzzPngEncode;
  if (name == "langpack_fuzzer") return FuzzLangPack;
  if (name == "png_reader_fuzzer") return FuzzPngRead;
  if (name == "replace_plan_fuzzer") return FuzzReplacePlan;
  if (name == "compare_fuzzer") return FuzzCompare;
  return nullptr;
}

}  // namespace quill::fuzz
