// The replace layer's reasons worded in the command line's terms: what failed and which of
// replace's and import's options would help.
#pragma once

#include <string>

#include "replace/ImageEditor.h"

namespace quill::cli {

// atOption: the command has --at (import has not, so naming an address is not offered).
std::string ReplaceReasonText(const ReplaceReason& r, bool atOption);

}  // namespace quill::cli
