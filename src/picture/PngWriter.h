// Writing a picture as a PNG file of one fixed form: signature, IHDR (8 bits per sample, RGBA
// or RGB as the picture holds it, not interlaced), IDAT chunks of at most 65,535 bytes, IEND
// and nothing else. Every row is Sub-filtered; the image data is a zlib stream whose header
// is 78 DA, deflated by libdeflate, ending with the Adler-32 of the filtered rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace quill {

class PngPicture;

// libdeflate's level for PNG files. Higher levels search longer for matches: over the
// artwork of a whole firmware image, 6 takes about three quarters of 7's time for files about
// 2 % larger, and 9 almost four times 7's time for files about 3 % smaller. At 7 the files of
// a whole export are slightly smaller than zlib's level 7 makes them, in about 0.6 of zlib's
// time on one core (bench/README.md).
inline constexpr int PngDeflateLevel = 7;

// The largest IDAT chunk the writer makes.
inline constexpr std::size_t MaxIdatBytes = 65535;

// One encoder per thread: it keeps its compressor and buffers from one picture to the next, so
// that encoding a run of pictures allocates nothing once the largest has been seen.
class PngEncoder {
 public:
  // level: 1 (fastest) to 12 (smallest). Costs one compressor (about 1 MB at level 7).
  explicit PngEncoder(int level = PngDeflateLevel);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The PNG file of the picture; the bytes stay valid until the next call. Raises
  // "The picture is empty (0 x 0)" for an empty picture. Costs the Sub filter, the deflate and
  // the checksums over (1 + 4 w) h bytes: about 25 ns a pixel of artwork at level 7 on one
  // core, nearly all of it deflate.
  const std::vector<std::uint8_t>& Encode(const PngPicture& picture);

  // The bytes its buffers hold between pictures (the compressor's own not counted).
  std::size_t BufferBytes() const;
  // Gives the buffers back when they hold more than keep bytes: after a large picture, a
  // thread that keeps its encoder does not keep that picture's room too.
  void TrimBuffers(std::size_t keep);

 private:
  libdeflate_compressor* compressor_;
  std::vector<std::uint8_t> filtered_;
  std::vector<std::uint8_t> deflated_;
  std::vector<std::uint8_t> file_;
};

}  // namespace quill
