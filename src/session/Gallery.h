// The gallery's pictures: every listed picture of the current pack, each decoded on its own
// with a fresh palette, one at a time, so that a window can spread the work over short turns
// of its event loop and stay responsive on a pack of hundreds of pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/DecodePicture.h"

namespace quill {

struct Session;
class FirmwareImage;
class PngPicture;

struct GalleryEntry {
  int row = 0;                // the grid row that lists the picture
  std::string id;             // the picture's ID as column 0 shows it
  std::uint32_t address = 0;  // where its header lies, from column 8
};

class Gallery {
 public:
  // Starts over with the rows listed now.
  void Reset(const Session& s);
  // Starts over with these of the rows listed now, in this order (as the grid is sorted and
  // filtered); rows that list no picture are left out.
  void Reset(const Session& s, const std::vector<int>& rows);
  const std::vector<GalleryEntry>& Entries() const { return entries_; }
  // The entry the next decode takes; Entries().size() when every one is decoded.
  std::size_t NextIndex() const { return next_; }
  bool Done() const { return next_ >= entries_.size(); }
  // Decodes the next entry into picture from the image as it is now, and moves on. Done()
  // must be false.
  DecodeResult DecodeNext(const FirmwareImage& image, PngPicture& picture);

 private:
  std::vector<GalleryEntry> entries_;
  std::size_t next_ = 0;
  DecodeOptions options_;
  Palette palette_{};
  PixelBitBuffer bits_;
};

}  // namespace quill
