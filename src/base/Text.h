// Number texts as the tool shows them (upper-case hex, unsigned decimal) and the conversion
// of a grid cell back into a flash address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

// Upper-case hexadecimal with at least minDigits digits, zero-filled.
std::string Hex(std::uint32_t value, int minDigits);
// Appends the same text to out; no allocation when out has room.
void AppendHex(std::string& out, std::uint32_t value, int minDigits);
std::string Dec(std::uint32_t value);
void AppendDec(std::string& out, std::uint32_t value);
// The same for sizes that may pass 4 GiB: nothing wraps.
std::string Dec64(std::uint64_t value);
// Decibels with one decimal and a point whatever the locale, e.g. "46.2 dB".
std::string DecibelText(double decibels);
// Upper-case hexadecimal right-aligned in a field of width blanks ("%4X").
std::string HexBlankPadded(std::uint32_t value, int width);

// Converts a decimal cell text to an unsigned 32-bit number, or raises
// "'<text>' is not a valid integer value".
std::uint32_t CellToAddress(std::string_view text);

// A firmware text inside a message: its control characters (a line break among them) as \xHH,
// so that the message stays one line.
std::string OneLine(std::string_view text);

// The part of an 8-bit string before its first zero character: what a caption shows.
std::string_view Shown(std::string_view text);

// Each byte of an 8-bit text becomes the Unicode character with the same number, in UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace quill
