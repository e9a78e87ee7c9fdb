#include "firmware/FileKind.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "base/Text.h"

namespace quill {

namespace {

bool StartsWith(std::span<const std::uint8_t> head, std::string_view magic) {
  return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

// Text: no zero byte, nearly every byte printable, a line break or a tab, or part of a UTF-8
// or Latin-1 character, and at least half of them plain ASCII.
bool LooksLikeText(std::span<const std::uint8_t> head) {
  if (head.empty()) return false;
  std::size_t odd = 0, ascii = 0;
  for (std::uint8_t b : head) {
    if (b == 0) return false;
    const bool space = b == '\n' || b == '\r' || b == '\t';
    if (b < 0x20 && !space && b != 0x1A) ++odd;
    if ((b >= 0x20 && b < 0x7F) || space) ++ascii;
  }
  return odd * 50 <= head.size() && ascii * 2 >= head.size();
}

// A patch text: its first line that is no comment reads "ADDRESS: hex hex".
bool LooksLikePatch(std::span<const std::uint8_t> head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == ';' || line.front() == '\r') continue;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 10) return false;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == 'x' || c == 'X';
    });
  }
  return false;
}

}  // namespace

std::string NotAnImageReason(std::span<const std::uint8_t> head, std::uint64_t size) {
  head = head.first(std::min<std::size_t>(head.size(), 4096));
  if (size == 0) return "the file is empty";
  if (StartsWith(head, "\x89PNG\r\n\x1A\n")) return "it is a PNG picture";
  if (StartsWith(head, "PK\x03\x04") || StartsWith(head, "PK\x05\x06")) {
    return "it is a ZIP archive (unpack it first)";
  }
  if (LooksLikeText(head)) return LooksLikePatch(head) ? "it is a patch text" : "it is a text file";
  // The base address lies at 0x24: a shorter file cannot be an image.
  if (size < 0x28) return "it is only " + Dec64(size) + (size == 1 ? " byte" : " bytes") + " long";
  return "";
}

}  // namespace quill
