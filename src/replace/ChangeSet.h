// The changes made to an image file, kept apart from its bytes: what was written where, the
// runs of bytes that now differ, and the patch text that turns the file into the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quill {

// Bytes written over a file, by file offset; later writes replace earlier ones where they
// overlap. Segments never overlap nor touch.
class ChangeSet {
 public:
  void Write(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  void Write(std::uint64_t offset, const std::vector<std::uint8_t>& data) {
    Write(offset, data.data(), data.size());
  }
  bool Empty() const { return segments_.empty(); }
  const std::map<std::uint64_t, std::vector<std::uint8_t>>& Segments() const { return segments_; }
  // The offset just past the last written byte (0 when nothing is written).
  std::uint64_t End() const;
  // True when any of the n bytes at offset has been written.
  bool Touches(std::uint64_t offset, std::uint64_t n) const;
  // The n bytes at offset as they now stand: file's bytes with the writes over them. Bytes
  // past the file's end read as 0.
  void Read(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint8_t* out,
            std::size_t n) const;

 private:
  std::map<std::uint64_t, std::vector<std::uint8_t>> segments_;
};

// A run of bytes that differ between the file and the file with the changes.
struct ChangedRun {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> before, after;
};

// The runs of differing bytes in file order, each at most maxLength bytes long.
std::vector<ChangedRun> ChangedRuns(std::span<const std::uint8_t> file, const ChangeSet& changes,
                                    std::size_t maxLength = 16);
// How many bytes differ.
std::uint64_t CountChangedBytes(std::span<const std::uint8_t> file, const ChangeSet& changes);

// The patch text: the heading as a comment line, then "AAAAAAAA: OLD NEW" per run with the flash
// address (base + offset) and the bytes as upper-case hex pairs. Lines end in CR LF, as patch
// texts for these devices do. Control characters in the heading become '?'.
std::string PatchText(const std::string& heading, const std::vector<ChangedRun>& runs,
                      std::uint32_t base);

}  // namespace quill
