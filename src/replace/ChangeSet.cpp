/*
 * Lays written bytes over a file without altering the file, as a map from start offset to bytes.
 * Write merges whatever a new write meets, so a gap stays between neighbouring segments and a
 * lookup steps back by one segment at most. ChangedRuns and CountChangedBytes compare the segments
 * with the file, and PatchText prints the runs.
 */
#include "replace/ChangeSet.h"

#include <algorithm>
#include <cstring>

#include "base/Text.h"

namespace quill {

void ChangeSet::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  std::uint64_t begin = offset, end = offset + n;
  // Every segment that overlaps or touches [begin, end) merges into one.
  auto first = segments_.upper_bound(begin);
  if (first != segments_.begin()) {
    auto before = std::prev(first);
    // Compared with >= so that a segment merely touching the write joins too: 4 bytes at 10 and a
    // write at 14 become one segment at 10.
    if (before->first + before->second.size() >= begin) first = before;
  }
  auto last = first;
  while (last != segments_.end() && last->first <= end) ++last;
  if (first != last) {
    begin = std::min(begin, first->first);
    auto back = std::prev(last);
    end = std::max(end, back->first + back->second.size());
  }
  std::vector<std::uint8_t> merged(end - begin);
  for (auto it = first; it != last; ++it) {
    std::memcpy(merged.data() + (it->first - begin), it->second.data(), it->second.size());
  }
  // Copied last, so the new bytes win over those of the old segments.
  std::memcpy(merged.data() + (offset - begin), data, n);
  // The erase comes first because begin may be an old segment's key, and emplace leaves the value
  // of an existing key as it is.
  segments_.erase(first, last);
  segments_.emplace(begin, std::move(merged));
}

std::uint64_t ChangeSet::End() const {
  if (segments_.empty()) return 0;
  const auto& last = *segments_.rbegin();
  return last.first + last.second.size();
}

bool ChangeSet::Touches(std::uint64_t offset, std::uint64_t n) const {
  if (n == 0) return false;
  auto it = segments_.upper_bound(offset);
  if (it != segments_.end() && it->first < offset + n) return true;
  if (it == segments_.begin()) return false;
  // Only the nearest segment starting at or before offset can reach it; those further back end
  // before this one starts.
  --it;
  return it->first + it->second.size() > offset;
}

void ChangeSet::Read(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint8_t* out,
                     std::size_t n) const {
  for (std::size_t k = 0; k < n; ++k) {
    out[k] = offset + k < file.size() ? file[offset + k] : 0;
  }
  auto it = segments_.upper_bound(offset);
  if (it != segments_.begin()) --it;
  for (; it != segments_.end() && it->first < offset + n; ++it) {
    // For a segment that ends before offset, to is not above from and nothing is copied.
    const std::uint64_t from = std::max(offset, it->first);
    const std::uint64_t to = std::min(offset + n, it->first + it->second.size());
    for (std::uint64_t p = from; p < to; ++p) out[p - offset] = it->second[p - it->first];
  }
}

std::vector<ChangedRun> ChangedRuns(std::span<const std::uint8_t> file, const ChangeSet& changes,
                                    std::size_t maxLength) {
  std::vector<ChangedRun> runs;
  for (const auto& [offset, bytes] : changes.Segments()) {
    ChangedRun* open = nullptr;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const std::uint64_t at = offset + k;
      const std::uint8_t before = at < file.size() ? file[at] : 0;
      if (before == bytes[k]) {
        open = nullptr;
        continue;
      }
      // A run is also cut at maxLength: 40 differing bytes in a row with a limit of 16 give runs
      // of 16, 16 and 8.
      if (open == nullptr || open->after.size() == maxLength) {
        runs.push_back(ChangedRun{at, {}, {}});
        open = &runs.back();
      }
      open->before.push_back(before);
      open->after.push_back(bytes[k]);
    }
  }
  return runs;
}

std::uint64_t CountChangedBytes(std::span<const std::uint8_t> file, const ChangeSet& changes) {
  std::uint64_t n = 0;
  for (const auto& [offset, bytes] : changes.Segments()) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const std::uint64_t at = offset + k;
      // Zeros written past the file's end count as unchanged, as in ChangedRuns.
      if ((at < file.size() ? file[at] : 0) != bytes[k]) ++n;
    }
  }
  return n;
}

std::string PatchText(const std::string& heading, const std::vector<ChangedRun>& runs,
                      std::uint32_t base) {
  std::string text = "; ";
  for (char c : heading)
    text.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  text += "\r\n";
  // A run of 16 bytes takes 8 + 2 + 32 + 1 + 32 + 2 = 77 characters.
  text.reserve(text.size() + runs.size() * 80);
  for (const ChangedRun& r : runs) {
    AppendHex(text, base + static_cast<std::uint32_t>(r.offset), 8);
    text += ": ";
    for (std::uint8_t b : r.before) AppendHex(text, b, 2);
    text += ' ';
    for (std::uint8_t b : r.after) AppendHex(text, b, 2);
    text += "\r\n";
  }
  return text;
}

}  // namespace quill
