/*
 * Locates an image's pack table by working back from one known pack name: name to descriptor,
 * descriptor to the table entry pointing at it, entry to the end mark and count, count to the
 * table's start. The session then receives the captions, and the first pack is selected and
 * listed. The image must be open before the search begins.
 */
#include "catalogue/Discovery.h"

#include "catalogue/PackList.h"
#include "session/Errors.h"
#include "session/Session.h"
#include "session/Text.h"

namespace quill {

void LoadFF1Click(Session& s, const std::optional<std::string>& path) {
  s.image.OpenFirmwareImage(path);
  DiscoverPackTable(s);
}

void DiscoverPackTable(Session& s) {
  FirmwareImage& img = s.image;
  const std::uint32_t base = img.BaseAddress();
  s.label3 = Hex(base, 1);

  const std::uint32_t anchor = img.FindString(base, AnchorPackName);
  if (anchor == NotFound) {
    throw QuillError("No pack named \"" + std::string(AnchorPackName) +
                     "\" was found in the image");
  }
  // A descriptor holds its name 12 bytes in, the same offset the captions are read from below.
  const std::uint32_t entry = img.FindDword(base, anchor - 12);
  if (entry == NotFound) {
    throw QuillError("No pack table entry points at the pack \"" + std::string(AnchorPackName) +
                     "\" (descriptor " + Hex(anchor - 12, 8) + ")");
  }
  // x visits the second word of each 12-byte entry, starting with the anchor's own.
  std::uint32_t x = entry + 4;
  for (;;) {
    if (!img.Contains(x, 4)) {
      throw QuillError("The pack table that begins at " + Hex(entry, 8) +
                       " has no end mark inside the image");
    }
    if (img.ReadU32(x) == 6) break;
    x += 12;
  }
  const std::uint32_t packCount = img.ReadU32(x + 8);
  if (packCount == 0 || packCount > PackTabCount) {
    throw QuillError("The pack table's count " + Dec(packCount) +
                     " is not a number of packs from 1 to 23");
  }
  // The count sits just past the last entry. With three entries from 0x1000, x stops at 0x101C,
  // the count is at 0x1024, and 36 bytes back is 0x1000.
  s.packTable = x + 8 - 12 * packCount;
  s.label1 = Hex(s.packTable, 8);
  s.label4 = Dec(packCount);

  s.label8.clear();
  const std::uint32_t prg = img.FindString(base, "prg");
  if (prg != NotFound) {
    // Skips to the zero ending this string; the label is the string right after it.
    std::uint32_t z = prg + 1;
    while (img.Contains(z, 1) && img.ReadU8(z) != 0) ++z;
    if (img.Contains(z, 1)) s.label8 = std::string(Shown(img.ReadCString(z + 1)));
  }

  s.activeTab = 0;
  for (int j = 0; j < PackTabCount; ++j) {
    if (static_cast<std::uint32_t>(j) < packCount) {
      std::uint32_t r = img.ReadU32(s.packTable + 12 * static_cast<std::uint32_t>(j));
      s.tabCaptions[j] = std::string(Shown(img.ReadCString(r + 12)));
    } else {
      s.tabCaptions[j].clear();
    }
  }
  // The tabs are shown before pack 0 is read, so that a damaged first pack still leaves the
  // others within reach.
  s.pageControl2Visible = true;
  SelectPack(s);
  ListPictures(s);
}

}  // namespace quill
