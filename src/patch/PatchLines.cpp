/*
 * Rearranges characters at fixed places in patch text lines, leaving shorter lines unchanged.
 */
#include "patch/PatchLines.h"

#include <utility>

namespace quill {

// ABCDEFGH at indices 15 to 22 becomes GHEFCDAB; converting twice restores the line.
std::string ConvertPatchLine(std::string_view line) {
  std::string out(line);
  if (out.size() > 25) {
    // Positions 16..23 counted from 1 are indices 15..22.
    std::swap(out[15], out[21]);
    std::swap(out[16], out[22]);
    std::swap(out[17], out[19]);
    std::swap(out[18], out[20]);
  }
  return out;
}

std::vector<std::string> ConvertPatchLines(std::vector<std::string> lines) {
  for (auto& line : lines) line = ConvertPatchLine(line);
  return lines;
}

}  // namespace quill
