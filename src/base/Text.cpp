/*
 * Turns numbers into text, cell text back into a number, and raw 8-bit text into text fit for
 * messages and captions. Hex and Dec wrap the appending forms, and HexBlankPadded and OneLine
 * build on the same hex digits. No state is kept between calls, and CellToAddress alone raises an
 * error of its own.
 */
#include "base/Text.h"

#include <charconv>
#include <cmath>

#include "base/Error.h"

namespace quill {

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";
}

void AppendHex(std::string& out, std::uint32_t value, int minDigits) {
  // Eight digits hold any 32-bit value. They are stored lowest first and copied out backwards:
  // 0x1A3 is kept as 3, A, 1.
  char buf[8];
  int n = 0;
  // The body runs once even for zero, which so gives "0".
  do {
    buf[n++] = HexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < minDigits; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

std::string Hex(std::uint32_t value, int minDigits) {
  std::string s;
  AppendHex(s, value, minDigits);
  return s;
}

void AppendDec(std::string& out, std::uint32_t value) {
  char buf[10];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

std::string Dec(std::uint32_t value) {
  std::string s;
  AppendDec(s, value);
  return s;
}

std::string Dec64(std::uint64_t value) {
  char buf[20];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string DecibelText(double decibels) {
  // Rounding to tenths before taking the sign avoids "-0.0 dB": -0.04 gives 0 tenths, while -3.27
  // gives -33 and "-3.3 dB".
  const long long tenths = std::llround(decibels * 10);
  const unsigned long long whole = static_cast<unsigned long long>(tenths < 0 ? -tenths : tenths);
  return std::string(tenths < 0 ? "-" : "") + std::to_string(whole / 10) + "." +
         std::to_string(whole % 10) + " dB";
}

std::string HexBlankPadded(std::uint32_t value, int width) {
  std::string digits = Hex(value, 1);
  if (static_cast<int>(digits.size()) >= width) return digits;
  return std::string(width - digits.size(), ' ') + digits;
}

std::uint32_t CellToAddress(std::string_view text) {
  std::uint64_t value = 0;
  // Ten digits cannot overflow the 64-bit sum; 4294967296 passes here and is refused by the range
  // check below.
  bool ok = !text.empty() && text.size() <= 10;
  for (char c : text) {
    if (!ok) break;
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok || value > 0xFFFFFFFFull) {
    throw QuillError("'" + std::string(text) + "' is not a valid integer value");
  }
  return static_cast<std::uint32_t>(value);
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Shown(std::string_view text) {
  auto pos = text.find('\0');
  return pos == std::string_view::npos ? text : text.substr(0, pos);
}

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Two bytes cover 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace quill
