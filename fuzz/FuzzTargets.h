// What each fuzz target does with one input. Every call starts from a fresh state, so an
// input that once found a fault does the same again: the fuzzers call these, and a test
// replays every file kept under fuzz/regressions/ through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quill::fuzz {

// A firmware image: "Load RAW" (discovery and pack 0), packs 1 to 3, the first rows shown.
void FuzzImage(const std::uint8_t* data, std::size_t size);
// A picture of any kind at a fixed address; the first byte picks an icon pack or not.
void FuzzPicture(const std::uint8_t* data, std::size_t size);
// The bytes at the main menu's address: the walk and every item's details.
void FuzzMenu(const std::uint8_t* data, std::size_t size);
// A PNG file: loaded, encoded, placed in an image and decoded back.
void FuzzPngEncode(const std::uint8_t* data, std::size_t size);
// A language pack.
void FuzzLangPack(const std::uint8_t* data, std::size_t size);
// A PNG file read as replace and import read one, within the reader's limits.
void FuzzPngRead(const std::uint8_t* data, std::size_t size);
// An image and a small picture: the replacement planned, applied, written and checked. The
// first five bytes give the picture's width and height (1 to 16 each), the pack, the position
// and the options; then the picture's RGBA bytes; the rest is the image.
void FuzzReplacePlan(const std::uint8_t* data, std::size_t size);

// An image compared with itself after 32 of its bytes changed (where the first four bytes
// say), with both sides' pictures decoded and drawn on a sheet; its map and strip; and the
// input read as a patch text and checked against the image.
void FuzzCompare(const std::uint8_t* data, std::size_t size);

// The function of a target by its name ("image_fuzzer", ...), or null.
using Target = void (*)(const std::uint8_t*, std::size_t);
Target TargetByName(const std::string& name);

}  // namespace quill::fuzz
