// Patch texts read back: "AAAAAAAA: OLD NEW" lines (flash address, old and new bytes in hex,
// ';' starting a comment, CR LF or LF), checked against an image's bytes before any is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// One line of a patch: its bytes lie in Patch::bytes, OLD at data and NEW right after it.
struct PatchLine {
  std::uint32_t line = 0;  // its number in the text, from 1
  std::uint32_t address = 0;
  std::uint32_t data = 0;
  std::uint32_t length = 0;  // bytes of OLD (and of NEW)
};

struct Patch {
  std::vector<PatchLine> lines;  // in the text's order
  std::vector<std::uint8_t> bytes;
  std::span<const std::uint8_t> Old(const PatchLine& l) const { return {&bytes[l.data], l.length}; }
  std::span<const std::uint8_t> New(const PatchLine& l) const {
    return {&bytes[l.data + l.length], l.length};
  }
};

// Reads a patch text. Raises "line N: <what is wrong>" for the first line that is not
// "ADDRESS: OLD NEW" (hex, OLD and NEW of one even length), and "lines N and M both change
// ADDRESS" when two lines change one byte.
Patch ParsePatchText(std::string_view text);

// A line whose bytes in the image are not the ones it expects there.
struct PatchMismatch {
  std::uint32_t line = 0, address = 0;
  std::vector<std::uint8_t> expected, found;
};

struct PatchCheck {
  // The first few lines that differ, and how many do.
  std::vector<PatchMismatch> mismatches;
  std::size_t mismatchCount = 0;
  // How many lines find the bytes the patch writes (all of them: it was applied already).
  std::size_t writtenAlready = 0;
  std::uint64_t bytes = 0;  // bytes the lines cover
};

inline constexpr std::size_t MismatchesKept = 10;

// Checks every line against file, whose first byte lies at base: OLD must be there (NEW
// with revert). Raises "line N: the B bytes at ADDRESS lie outside the image (FIRST to LAST)"
// for a line that does not lie within the file.
PatchCheck CheckPatch(const Patch& patch, std::span<const std::uint8_t> file, std::uint32_t base,
                      bool revert);

// Writes what each line puts there (NEW, or OLD with revert) into bytes, a copy of the file
// that passed CheckPatch.
void ApplyPatch(const Patch& patch, std::span<std::uint8_t> bytes, std::uint32_t base, bool revert);

// One patch text that does what patches do one after another: each byte's first OLD and last
// NEW, the bytes that end as they began left out, in lines of at most 16 bytes under heading.
// Raises "patch K line N expects OLD at ADDRESS, where the patches before it leave FOUND" when a
// patch does not follow from the ones before it.
std::string MergePatches(const std::vector<Patch>& patches, const std::string& heading);

// "line N at ADDRESS expects OLD, finds FOUND".
std::string MismatchText(const PatchMismatch& m);

}  // namespace quill
