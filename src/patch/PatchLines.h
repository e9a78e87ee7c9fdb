// Patch line conversion: in each line longer than 25 characters the four character pairs
// at positions 16 to 23 are put back in the opposite order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill {

std::vector<std::string> ConvertPatchLines(std::vector<std::string> lines);
std::string ConvertPatchLine(std::string_view line);

}  // namespace quill
