// A picture with per-pixel alpha (the decoded picture, the encoder's input) and its PNG
// reading (libpng) and writing (PngWriter.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/Bitmap.h"

namespace quill {

class PngPicture {
 public:
  // Largest picture a PNG file may bring in; larger ones are refused before any allocation.
  static constexpr std::uint64_t MaxLoadPixels = 1ull << 26;
  // The reader's limits on the chunks besides the pixel data: the largest one, after
  // decompression, and how many text and unknown chunks a file may hold.
  static constexpr std::size_t MaxChunkBytes = 1u << 20;
  static constexpr std::uint32_t MaxCachedChunks = 128;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasAlpha() const { return hasAlpha_; }

  // Makes the picture w x h with alpha 255 everywhere (with opaque false, alpha too is left
  // as the storage held it). The colours are left as the storage held them: the caller sets
  // every pixel (the decoders do).
  void Reset(int w, int h, bool opaque = true);
  // Takes the bitmap's size and pixels; no alpha.
  void AssignFromBitmap(const Bitmap& bitmap);
  // Gives every pixel alpha 255 unless the picture has alpha already.
  void AddAlpha();
  // Sets red, green, blue from a colour value (red in bits 0-7); ignored outside the picture.
  void SetPixelColour(int x, int y, std::uint32_t value);
  // The colour value of a pixel, 0 outside the picture.
  std::uint32_t PixelColour(int x, int y) const;
  // The alpha bytes of row y (valid once the picture has alpha).
  std::uint8_t* AlphaRow(int y) { return alpha_.data() + static_cast<std::size_t>(y) * width_; }
  const std::uint8_t* AlphaRow(int y) const {
    return alpha_.data() + static_cast<std::size_t>(y) * width_;
  }
  std::uint8_t* RgbRow(int y) { return rgb_.data() + static_cast<std::size_t>(y) * width_ * 3; }
  const std::uint8_t* RgbRow(int y) const {
    return rgb_.data() + static_cast<std::size_t>(y) * width_ * 3;
  }

  // The bytes its pixel storage holds, and the same given back (the picture becomes 0 x 0).
  std::size_t StorageBytes() const { return rgb_.capacity() + alpha_.capacity(); }
  void ReleaseStorage();

  // Replaces the picture with the file's, as 8-bit RGB with alpha where the file has any
  // (palette, grey, 16-bit and interlaced files included). Raises "Cannot open file <path>"
  // or the reader's message for an invalid file; the picture is unchanged then.
  // Pictures of more than maxPixels (at most MaxLoadPixels) are refused after the header,
  // before their pixels are decoded: "PNG file <path> is W x H pixels, more than ...".
  void LoadPngFile(const std::string& path, std::uint64_t maxPixels = MaxLoadPixels);
  // The same from bytes in memory; name stands in messages.
  void LoadPngMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                     std::uint64_t maxPixels = MaxLoadPixels);
  // Writes the file as PngEncoder encodes it (8-bit RGBA, colour type 6, once the picture has
  // alpha), atomically: a failure leaves the old file or none. Raises "Cannot create file
  // <path>: <reason>" or "Cannot write file <path>: <reason>".
  void SavePngFile(const std::string& path) const;
  // Encodes the same PNG into memory. For many pictures, a PngEncoder kept between them is
  // cheaper: this sets one up for each call.
  std::vector<std::uint8_t> SavePngMemory() const;
  // Composes the picture over the bitmap by alpha; the bitmap takes the picture's size and
  // keeps its pixels where both sizes cover.
  void CopyToBitmap(Bitmap& bitmap) const;

 private:
  void SetSize(int w, int h, bool withAlpha);
  void LoadFromReader(void* reader, bool fromFile, const std::string& name,
                      std::uint64_t maxPixels);

  int width_ = 0;
  int height_ = 0;
  bool hasAlpha_ = false;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint8_t> alpha_;
};

// True when both pictures have the same size, colours and alpha (colours under alpha 0
// included); a picture without alpha counts as opaque.
bool SamePixels(const PngPicture& a, const PngPicture& b);
// How many pixels differ in colour or alpha (as SamePixels compares them); every pixel of the
// larger size when the sizes differ.
std::uint64_t CountDifferentPixels(const PngPicture& a, const PngPicture& b);

// A 64-bit hash of the picture as a person sees it: its size, and each pixel's colour and
// alpha, with the colour under alpha 0 left out (image editors keep or clear it as they like).
// Pictures that look the same hash the same on every system; others almost never do.
std::uint64_t VisiblePixelHash(const PngPicture& picture);

}  // namespace quill
