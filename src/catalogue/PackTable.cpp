/*
 * Finds the pack table by searching the image for a known name instead of relying on a fixed
 * address, then follows it down to single pictures. FindPackTable yields the table address,
 * ReadPackDescriptor turns that and a pack index into a set of addresses, and ListPackPictures
 * reads the pictures from those. FindCutShort runs the last two steps over the packs to count what
 * begins past the file's end, and CutShortText words the result. No state is kept between calls.
 */
#include "catalogue/PackTable.h"

#include "base/Error.h"
#include "base/Text.h"
#include "firmware/FileKind.h"
#include "firmware/FirmwareImage.h"

namespace quill {

namespace {

// A pack's name as its tab shows it: up to the first zero byte.
std::string PackName(const FirmwareImage& image, std::uint32_t descriptor) {
  return std::string(Shown(image.ReadCString(descriptor + DescriptorOffset::Name, MaxNameLength)));
}

// A pack's name inside a message: quoted, its control bytes escaped so that the message stays
// one line.
std::string Quoted(const std::string& name) {
  return "\"" + OneLine(name) + "\"";
}

// Walks from the match to the zero byte that ends its string and reads the text behind it: "prg",
// 00, "AB", 00 gives "AB". Without a match or a closing zero the name is empty, and discovery
// still goes on.
std::string FirmwareName(const FirmwareImage& image) {
  const std::uint32_t prg = image.FindString(image.BaseAddress(), "prg");
  if (prg == NotFound) return "";
  std::uint32_t z = prg + 1;
  while (image.Contains(z, 1) && image.ReadU8(z) != 0) ++z;
  if (!image.Contains(z, 1)) return "";
  return std::string(Shown(image.ReadCString(z + 1, MaxNameLength)));
}

}  // namespace

PackTableInfo FindPackTable(const FirmwareImage& image) {
  const std::uint32_t base = image.BaseAddress();
  const std::uint32_t anchor = image.FindString(base, AnchorPackName);
  if (anchor == NotFound) {
    // A file of another kind says what it is; the rest, what discovery did not find.
    const std::string kind = NotAnImageReason({image.Data(), image.Stored()}, image.Stored());
    if (!kind.empty()) throw QuillError("Not a firmware image: " + kind);
    throw QuillError("No pack named \"" + std::string(AnchorPackName) +
                     "\" was found in the image");
  }
  // The search hits the name, which stands 12 bytes into the descriptor: a name at 4401000C means
  // a descriptor at 44010000. Table entries hold the descriptor's address, so that is the value to
  // look for next.
  const std::uint32_t anchorDescriptor = anchor - DescriptorOffset::Name;
  const std::uint32_t entry = image.FindDword(base, anchorDescriptor);
  if (entry == NotFound) {
    throw QuillError("No pack table entry points at the pack \"" + std::string(AnchorPackName) +
                     "\" (descriptor " + Hex(anchorDescriptor, 8) + ")");
  }
  // The entries from the anchor's on are tested for the end mark in their second field.
  std::uint32_t x = entry + 4;
  for (;;) {
    // Checked before each read; this also ends the walk when no mark follows.
    if (!image.Contains(x, 4)) {
      throw QuillError("The pack table that begins at " + Hex(entry, 8) +
                       " has no end mark inside the image");
    }
    if (image.ReadU32(x) == PackTableEndMark) break;
    x += PackTableEntrySize;
  }
  PackTableInfo t;
  t.packCount = image.ReadU32(x + 8);
  // Has to precede the address arithmetic and the loop below, which both rely on a small count.
  if (t.packCount == 0 || t.packCount > MaxPackCount) {
    throw QuillError("The pack table's count " + Dec(t.packCount) +
                     " is not a number of packs from 1 to 23");
  }
  // x is the second field of the last entry, so x + 8 is just past the table, where the count
  // stands. With x at 44002034 and 5 packs, 4400203C less 60 bytes gives 44002000. Counting back
  // is needed because the anchor's entry need not be the first.
  t.tableAddress = x + 8 - PackTableEntrySize * t.packCount;
  t.firmwareName = FirmwareName(image);
  for (std::uint32_t j = 0; j < t.packCount; ++j) {
    PackEntry p;
    p.descriptor = image.ReadU32(t.tableAddress + PackTableEntrySize * j);
    p.name = PackName(image, p.descriptor);
    t.packs.push_back(std::move(p));
  }
  return t;
}

// j is not checked against the table's length; the caller keeps it below packCount.
PackDescriptor ReadPackDescriptor(const FirmwareImage& image, std::uint32_t tableAddress,
                                  std::uint32_t j) {
  const std::uint32_t r = image.ReadU32(tableAddress + PackTableEntrySize * j);
  const std::uint32_t m = image.FindDword(r, DescriptorMarker);
  if (m == NotFound) {
    throw QuillError("The descriptor of pack " + Quoted(PackName(image, r)) + " at " + Hex(r, 8) +
                     " has no marker 72 inside the image");
  }
  PackDescriptor p;
  p.descriptorAddress = r;
  p.countAddress = m + DescriptorOffset::Count;
  p.idTableAddress = m + DescriptorOffset::IdTable;
  p.dataBase = r + image.ReadU32(m + DescriptorOffset::DataOffset);
  // The count is taken as it stands, even if it makes this address meaningless; ListPackPictures
  // refuses such a count before it uses the address.
  p.offsetTableAddress = p.idTableAddress + 2 * image.ReadU32(p.countAddress);
  return p;
}

PictureList ListPackPictures(const FirmwareImage& image, const PackDescriptor& p) {
  const std::uint32_t n = image.ReadU32(p.countAddress);
  // A function, so that the name is read from the image only when a message needs it.
  auto name = [&] { return Quoted(PackName(image, p.descriptorAddress)); };
  if (n < 2) {
    throw QuillError("Pack " + name() + " holds " + Dec(n) + " pictures; a list needs at least 2");
  }
  if (n > MaxPictureCount) {
    throw QuillError("Pack " + name() + " claims " + Dec(n) +
                     " pictures; with 16-bit picture IDs a pack holds at most " +
                     Dec(MaxPictureCount));
  }
  const std::uint8_t* ids = image.Span(p.idTableAddress, 2ull * n);
  const std::uint8_t* offsets = image.Span(p.offsetTableAddress, 3ull * n);
  if (ids == nullptr || offsets == nullptr) {
    throw QuillError("The picture tables of pack " + name() + " (" + Dec(n) +
                     " pictures) reach outside the image");
  }
  auto startOf = [&](std::uint32_t i) {
    // Offsets are three bytes, low byte first, counted from the data base: 10 02 00 is 210
    // hexadecimal.
    const std::uint8_t* o = offsets + 3ull * i;
    return p.dataBase + static_cast<std::uint32_t>(o[0] | (o[1] << 8) | (o[2] << 16));
  };
  // Runs over all n starts, including the last, which gets no entry of its own but is the end of
  // the one before.
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t start = startOf(i);
    if (!image.Contains(start, 1)) {
      throw QuillError("Picture " + Dec(i) + " of pack " + name() + " lies outside the image (" +
                       Hex(start, 8) + ")");
    }
  }
  PictureList list;
  list.count = n;
  // With n = 5 the entries are 0 to 3. n is at least 2 here, so there is at least one.
  list.pictures.resize(n - 1);
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    PictureEntry& e = list.pictures[i];
    e.index = i;
    e.id = static_cast<std::uint16_t>(ids[2 * i] | (ids[2 * i + 1] << 8));
    e.start = startOf(i);
    e.end = startOf(i + 1);
    e.size = e.end - e.start;
    image.ReadBytes(e.start, e.headerBytes.data(), e.headerBytes.size());
  }
  return list;
}

std::optional<CutShort> FindCutShort(const FirmwareImage& image, const PackTableInfo& table) {
  CutShort cut;
  cut.end = image.BaseAddress() + image.Stored();
  cut.packs = table.packs.size();
  for (std::uint32_t j = 0; j < table.packs.size(); ++j) {
    const std::uint32_t descriptor = table.packs[j].descriptor;
    // The unsigned difference covers both sides with one test: an address below the base wraps to
    // a huge value and counts as beyond too. The pictures of such a pack are not counted, since
    // its tables cannot be read from the file.
    if (descriptor - image.BaseAddress() >= image.Stored()) {
      ++cut.packsBeyond;
      continue;
    }
    try {
      // The whole list is built before any counting, so a pack that raises adds nothing to either
      // picture count.
      const PictureList list =
          ListPackPictures(image, ReadPackDescriptor(image, table.tableAddress, j));
      for (const PictureEntry& e : list.pictures) {
        ++cut.pictures;
        if (e.start - image.BaseAddress() >= image.Stored()) ++cut.picturesBeyond;
      }
    } catch (const QuillError&) {
      // A pack that cannot be listed says so when it is chosen.
    }
  }
  if (cut.picturesBeyond == 0 && cut.packsBeyond == 0) return std::nullopt;
  return cut;
}

std::string CutShortText(const CutShort& cut) {
  auto of = [](std::size_t n, std::size_t all, const char* one, const char* many) {
    return Dec(static_cast<std::uint32_t>(n)) + " of " + Dec(static_cast<std::uint32_t>(all)) +
           " " + (all == 1 ? one : many);
  };
  std::string beyond;
  if (cut.picturesBeyond > 0) beyond = of(cut.picturesBeyond, cut.pictures, "picture", "pictures");
  if (cut.packsBeyond > 0) {
    beyond += (beyond.empty() ? "" : " and ") + of(cut.packsBeyond, cut.packs, "pack", "packs");
  }
  const bool one = (cut.picturesBeyond + cut.packsBeyond) == 1;
  return "the file ends at " + Hex(cut.end, 8) + ", before all of its pictures: " + beyond +
         (one ? " lies" : " lie") + " beyond it and cannot be shown or exported";
}

}  // namespace quill
