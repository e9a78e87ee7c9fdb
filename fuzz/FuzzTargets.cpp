#include "FuzzTargets.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "decode/DecodePicture.h"
#include "export/Encoder.h"
#include "firmware/FirmwareImage.h"
#include "menu/LanguageTable.h"
#include "menu/MenuTree.h"
#include "picture/PngPicture.h"
#include "session/CatalogueCommands.h"
#include "session/MenuCommands.h"
#include "session/Session.h"

namespace quill::fuzz {

namespace {

// A small region, so that an input costs no 32 MiB.
constexpr std::uint32_t RegionSize = 1u << 20;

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
  try {
    DiscoverPackTable(s);
  } catch (const QuillError&) {
  }
  for (int j = 1; j < 4; ++j) {
    try {
      PageControl2Change(s, j);
    } catch (const QuillError&) {
    }
  }
  for (int row = 1; row < std::min(s.grid.RowCount(), 8); ++row) {
    try {
      StringGrid1SelectCell(s, row);
    } catch (const QuillError&) {
    }
  }
}

void FuzzPicture(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > RegionSize) return;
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
    preview.Fill(data[0] * 0x010101u);
    picture.CopyToBitmap(preview);
  }
}

void FuzzMenu(const std::uint8_t* data, std::size_t size) {
  const std::size_t at = MainMenuList - 0x440F0000u;  // base 0x440F0000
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

void FuzzLangPack(const std::uint8_t* data, std::size_t size) {
  LanguageTable table;
  table.LoadFromBuffer(std::string_view(reinterpret_cast<const char*>(data), size));
}

Target TargetByName(const std::string& name) {
  if (name == "image_fuzzer") return FuzzImage;
  if (name == "picture_fuzzer") return FuzzPicture;
  if (name == "menu_fuzzer") return FuzzMenu;
  if (name == "png_encode_fuzzer") return FuzzPngEncode;
  if (name == "langpack_fuzzer") return FuzzLangPack;
  return nullptr;
}

}  // namespace quill::fuzz
