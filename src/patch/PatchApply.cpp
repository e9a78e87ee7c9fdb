/*
 * Turns patch text into line records over one shared byte pool, checks those records against an
 * image and writes them in either direction, and folds several patches into one text.
 * ParsePatchText does the checks of form and overlap, so the later steps can rely on hex digits,
 * equal lengths and lines that never share a byte. CheckPatch has to come before ApplyPatch, with
 * the same base and size of image, because ApplyPatch tests no bounds. MergePatches compares the
 * patches only with each other and needs no image.
 */
#include "patch/PatchApply.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/Error.h"
#include "base/Text.h"
#include "replace/ChangeSet.h"

namespace quill {

namespace {

// Returns -1 for anything but a hex digit. The parser tests for that before it shifts digits
// together, as a negative value would spoil the byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A carriage return is not a blank: Trim drops it at the end of a line, but inside a word it stays
// and fails the hex check.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next word of s (up to a blank), taken off s.
std::string_view Word(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  std::size_t n = 0;
  while (n < s.size() && !IsBlank(s[n])) ++n;
  const std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

std::string Where(std::uint32_t line) {
  return "line " + Dec(line) + ": ";
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string s;
  s.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) AppendHex(s, b, 2);
  return s;
}

}  // namespace

// For example "440F0000: 0A0B 0C0D" as the first line gives length 2, data 0 and the pool 0A 0B 0C
// 0D; the next line's data then starts at 4.
Patch ParsePatchText(std::string_view text) {
  Patch patch;
  std::uint32_t number = 0;
  const std::string form = "is not ADDRESS: OLD NEW (hexadecimal, OLD and NEW of one length)";
  while (!text.empty()) {
    // A last line without a line feed gives npos: substr then takes all that is left, and the
    // removal below empties text, which ends the loop.
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Counted before comments and empty lines are skipped, so the number in a message is the one
    // an editor shows.
    ++number;
    if (const std::size_t comment = line.find(';'); comment != std::string_view::npos) {
      line = line.substr(0, comment);
    }
    line = Trim(line);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      throw QuillError(Where(number) + "\"" + std::string(line.substr(0, 40)) + "\" " + form);
    std::string_view address = Trim(line.substr(0, colon));
    // The prefix goes only when something follows it; a bare "0x" stays whole and fails on its
    // 'x'.
    if (address.size() > 2 && address[0] == '0' && (address[1] == 'x' || address[1] == 'X')) {
      address.remove_prefix(2);
    }
    std::uint32_t value = 0;
    // Eight digits fill 32 bits exactly. A longer address still runs through the loop and loses
    // its top digits there, but addressOk is already false, so value is not used.
    bool addressOk = !address.empty() && address.size() <= 8;
    for (char c : address) {
      const int v = HexValue(c);
      if (v < 0) addressOk = false;
      value = value << 4 | static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    if (!addressOk) {
      throw QuillError(Where(number) + "the address \"" + std::string(address.substr(0, 20)) +
                       "\" is not 1 to 8 hexadecimal digits");
    }
    std::string_view rest = line.substr(colon + 1);
    // Word takes each half off rest, so whatever is still there after two words is a third one and
    // makes the line invalid.
    const std::string_view before = Word(rest), after = Word(rest);
    if (before.empty() || after.empty() || !Trim(rest).empty()) {
      throw QuillError(Where(number) + "\"" + std::string(line.substr(0, 40)) + "\" " + form);
    }
    for (const std::string_view& half : {before, after}) {
      // Both halves are views into the same line and neither is empty, so their start pointers
      // differ and tell which one is being checked.
      const char* name = half.data() == before.data() ? "OLD" : "NEW";
      if (half.size() % 2 != 0) {
        throw QuillError(Where(number) + name + " has an odd number of hexadecimal digits (" +
                         Dec(static_cast<std::uint32_t>(half.size())) + ")");
      }
      for (char c : half) {
        if (HexValue(c) < 0) {
          throw QuillError(Where(number) + name + " holds '" + std::string(1, c) +
                           "', which is not a hexadecimal digit");
        }
      }
    }
    // Both sizes are even by now, so halving them gives whole byte counts for the message.
    if (before.size() != after.size()) {
      throw QuillError(Where(number) + "OLD holds " +
                       Dec(static_cast<std::uint32_t>(before.size() / 2)) + " bytes and NEW " +
                       Dec(static_cast<std::uint32_t>(after.size() / 2)) +
                       "; a line changes bytes, it never inserts or removes any");
    }
    PatchLine l;
    l.line = number;
    l.address = value;
    // Taken before this line's bytes are added, so it is the index where OLD will start.
    l.data = static_cast<std::uint32_t>(patch.bytes.size());
    l.length = static_cast<std::uint32_t>(before.size() / 2);
    // Summed in 64 bits, as 32 would wrap. Ending exactly at the top is allowed: one byte at
    // FFFFFFFF gives 2^32, which is not greater than the limit.
    if (static_cast<std::uint64_t>(l.address) + l.length > (1ull << 32)) {
      throw QuillError(Where(number) + "its " + Dec(l.length) + " bytes at " + Hex(l.address, 8) +
                       " run past the end of the address space");
    }
    // All of OLD goes in before NEW; Patch::New finds its bytes by skipping length bytes from
    // data.
    for (const std::string_view& half : {before, after}) {
      for (std::size_t k = 0; k < half.size(); k += 2) {
        patch.bytes.push_back(
            static_cast<std::uint8_t>(HexValue(half[k]) << 4 | HexValue(half[k + 1])));
      }
    }
    patch.lines.push_back(l);
  }
  // Two lines on one byte: which one holds would depend on their order.
  std::vector<std::uint32_t> order(patch.lines.size());
  // Indices are sorted instead of the lines, which have to stay in the text's order.
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return patch.lines[a].address < patch.lines[b].address;
  });
  // Comparing neighbours is enough: if any two lines overlap, some adjacent pair in address order
  // does too. Four bytes at 100 end at 104, so a line at 103 clashes and one at 104 does not.
  for (std::size_t k = 1; k < order.size(); ++k) {
    const PatchLine& a = patch.lines[order[k - 1]];
    const PatchLine& b = patch.lines[order[k]];
    if (static_cast<std::uint64_t>(a.address) + a.length > b.address) {
      // Address order may be the reverse of text order, so the two are put back by line number for
      // the message.
      const PatchLine& first = a.line < b.line ? a : b;
      const PatchLine& second = a.line < b.line ? b : a;
      throw QuillError("lines " + Dec(first.line) + " and " + Dec(second.line) + " both change " +
                       Hex(b.address, 8) + "; a patch changes each byte once");
    }
  }
  return patch;
}

PatchCheck CheckPatch(const Patch& patch, std::span<const std::uint8_t> file, std::uint32_t base,
                      bool revert) {
  PatchCheck check;
  for (const PatchLine& l : patch.lines) {
    // Wraps to a huge value when the address lies below base; the test on the next line catches
    // that case first, before offset is looked at.
    const std::uint64_t offset = static_cast<std::uint64_t>(l.address) - base;
    if (l.address < base || offset + l.length > file.size()) {
      throw QuillError(Where(l.line) + "the " + Dec(l.length) +
                       (l.length == 1 ? " byte at " : " bytes at ") + Hex(l.address, 8) +
                       (l.length == 1 ? " lies" : " lie") + " outside the image (" + Hex(base, 8) +
                       " to " + Hex(static_cast<std::uint32_t>(base + file.size() - 1), 8) + ")");
    }
    const std::span<const std::uint8_t> expected = revert ? patch.New(l) : patch.Old(l);
    const std::span<const std::uint8_t> written = revert ? patch.Old(l) : patch.New(l);
    const std::uint8_t* here = file.data() + offset;
    check.bytes += l.length;
    // Counted apart from the mismatches: a line with OLD equal to NEW can be both written already
    // and free of mismatch.
    if (std::memcmp(here, written.data(), l.length) == 0) ++check.writtenAlready;
    if (std::memcmp(here, expected.data(), l.length) == 0) continue;
    // Only the first MismatchesKept lines are stored with their bytes, while mismatchCount goes on
    // counting.
    if (check.mismatches.size() < MismatchesKept) {
      check.mismatches.push_back(
          {l.line, l.address, {expected.begin(), expected.end()}, {here, here + l.length}});
    }
    ++check.mismatchCount;
  }
  return check;
}

// The lines cover separate bytes, so their order does not affect the result. The subtraction needs
// each address to be at or above base, which CheckPatch has made sure of.
void ApplyPatch(const Patch& patch, std::span<std::uint8_t> bytes, std::uint32_t base,
                bool revert) {
  for (const PatchLine& l : patch.lines) {
    const std::span<const std::uint8_t> written = revert ? patch.Old(l) : patch.New(l);
    std::memcpy(bytes.data() + (l.address - base), written.data(), l.length);
  }
}

std::string MismatchText(const PatchMismatch& m) {
  return "line " + Dec(m.line) + " at " + Hex(m.address, 8) + " expects " + HexBytes(m.expected) +
         ", finds " + HexBytes(m.found);
}

// Two patches that change a byte 10 to 20 and then 20 to 30 merge into 10 to 30; 10 to 20 and then
// 20 to 10 leaves nothing to write.
std::string MergePatches(const std::vector<Patch>& patches, const std::string& heading) {
  // Every byte written, in the order the patches write them; a stable sort by address then
  // leaves each address's writes in that order.
  struct Write {
    std::uint32_t address;
    std::uint8_t old, now;
    std::uint32_t patch, line;
  };
  std::vector<Write> writes;
  std::size_t total = 0;
  // The pool holds OLD and NEW, so half of it is the number of bytes written.
  for (const Patch& p : patches) total += p.bytes.size() / 2;
  writes.reserve(total);
  for (std::size_t k = 0; k < patches.size(); ++k) {
    const Patch& p = patches[k];
    for (const PatchLine& l : p.lines) {
      const auto old = p.Old(l), now = p.New(l);
      for (std::uint32_t b = 0; b < l.length; ++b) {
        // Patches are numbered from 1 here because the number goes into the error message.
        writes.push_back(
            {l.address + b, old[b], now[b], static_cast<std::uint32_t>(k + 1), l.line});
      }
    }
  }
  std::stable_sort(writes.begin(), writes.end(),
                   [](const Write& x, const Write& y) { return x.address < y.address; });
  std::vector<ChangedRun> runs;
  // Each round handles one address: writes i to j - 1 are all the writes to it, in patch order.
  for (std::size_t i = 0; i < writes.size();) {
    std::size_t j = i + 1;
    for (; j < writes.size() && writes[j].address == writes[i].address; ++j) {
      const Write& w = writes[j];
      // Each write has to expect what the one before it left, or the patches do not follow from
      // one another.
      if (w.old != writes[j - 1].now) {
        throw QuillError("patch " + Dec(w.patch) + " line " + Dec(w.line) + " expects " +
                         Hex(w.old, 2) + " at " + Hex(w.address, 8) +
                         ", where the patches before it leave " + Hex(writes[j - 1].now, 2));
      }
    }
    const Write& first = writes[i];
    const std::uint8_t now = writes[j - 1].now;
    if (first.old != now) {
      // A run grows only while it is under 16 bytes and the address follows directly. A byte left
      // out as unchanged makes a gap, so the next one starts a new run.
      const bool joins = !runs.empty() && runs.back().after.size() < 16 &&
                         runs.back().offset + runs.back().after.size() == first.address;
      if (!joins) runs.push_back({first.address, {}, {}});
      runs.back().before.push_back(first.old);
      runs.back().after.push_back(now);
    }
    i = j;
  }
  return PatchText(heading, runs, 0);
}

}  // namespace quill
