// The one in-memory copy of a flash dump: a fixed region addressed by flash address.
// Every read of firmware bytes in the tool goes through here and is bounds-checked here:
// bytes outside the region read as 0 and writes outside it are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

inline constexpr std::uint32_t NotFound = 0xFFFFFFFFu;
inline constexpr std::uint32_t DefaultBaseAddress = 0x44140000u;

class FirmwareImage {
 public:
  static constexpr std::uint32_t RegionSize = 33554432u;  // 32 MiB
  static constexpr std::uint32_t MaxLoadBytes = 32000000u;

  // regionSize other than RegionSize serves only the fuzz targets, which must not touch
  // 32 MiB per input; the searches keep their rules relative to the region's end.
  explicit FirmwareImage(std::uint32_t regionSize = RegionSize);

  std::uint32_t BaseAddress() const { return base_; }
  void SetBaseAddress(std::uint32_t base) { base_ = base; }
  std::uint32_t Size() const { return size_; }

  // Reads a RAW file into the region from offset 0 (at most MaxLoadBytes) and derives the
  // BaseAddress from offset 0x24. Everything past the file's end then reads as zero, as in a
  // fresh region: nothing of an earlier, longer file or of a write survives a load.
  // No path means a cancelled dialog: nothing changes.
  // A file that cannot be opened or read raises "Cannot open file <path>: <reason>" and
  // changes nothing.
  void OpenFirmwareImage(const std::optional<std::string>& path);
  // The same load from bytes in memory (fuzzing, tests).
  void LoadFromBuffer(const std::uint8_t* data, std::size_t length);
  // Takes the other image's base and its region bytes; both regions are one size.
  void CopyFrom(const FirmwareImage& other);
  // The base that region offset 0x24 gives: its dword with the low 16 bits cleared.
  std::uint32_t BaseFromRegion() const;

  std::uint8_t ReadU8(std::uint32_t address) const;
  std::uint16_t ReadU16(std::uint32_t address) const;
  std::uint32_t ReadU24(std::uint32_t address) const;
  std::uint32_t ReadU24BE(std::uint32_t address) const;
  std::uint32_t ReadU32(std::uint32_t address) const;
  // The text from address up to the first zero byte after it; the first byte is always taken.
  // At most maxLength bytes are taken: names read from damaged firmware (erased flash reads
  // 0xFF for megabytes) stay short.
  std::string ReadCString(std::uint32_t address, std::size_t maxLength = SIZE_MAX) const;
  void WriteU8(std::uint32_t address, std::uint8_t value);

  // Copies length bytes from address into out; bytes outside the region become 0.
  void ReadBytes(std::uint32_t address, std::uint8_t* out, std::size_t length) const;
  // Pointer to length bytes at address when all of them lie inside the region, else nullptr.
  const std::uint8_t* Span(std::uint32_t address, std::size_t length) const;
  // True when the length bytes at address lie inside the region.
  bool Contains(std::uint32_t address, std::uint64_t length) const;

  std::uint32_t FindDword(std::uint32_t start, std::uint32_t value) const;
  std::uint32_t FindString(std::uint32_t from, std::string_view text) const;

  const std::uint8_t* Data() const { return region_.get(); }
  // How far from the region's start bytes may be other than 0: what loading read, and any
  // byte written after it.
  std::uint32_t Stored() const { return stored_; }

 private:
  // Zeroes the region from length on and makes length the end of what is stored.
  void ClearFrom(std::uint32_t length);

  struct FreeDeleter {
    std::size_t mapped;  // the length of a mapping; 0 for calloc's memory
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> region_;
  std::uint32_t size_;
  std::uint32_t base_ = DefaultBaseAddress;
  std::uint32_t stored_ = 0;  // region bytes from 0 up to here may be non-zero
};

}  // namespace quill
