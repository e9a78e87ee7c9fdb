// The bytes of an image file held whole, in memory the system can back with large pages: a
// flash dump is tens of megabytes, and touching it a small page at a time costs more than
// reading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quill {

class FileBytes {
 public:
  FileBytes() = default;
  // A copy of bytes (tests, and files that are no regular files).
  explicit FileBytes(std::span<const std::uint8_t> bytes);

  // Reads the whole file at path, refusing one of more than limit bytes before reading it.
  // Raises "Cannot open file <path>: <reason>", "Cannot read file <path>: <reason>" or
  // "File <path> is larger than <limit> bytes".
  static FileBytes Read(const std::string& path, std::uint64_t limit);

  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::uint8_t operator[](std::size_t i) const { return bytes_.get()[i]; }
  operator std::span<const std::uint8_t>() const { return {data(), size_}; }

 private:
  explicit FileBytes(std::size_t size);
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> bytes_;
  std::size_t size_ = 0;
};

}  // namespace quill
