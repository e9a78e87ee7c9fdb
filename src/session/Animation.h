// Pictures that form an animation: every picture of a pack whose name begins with "ANI", or
// a run of pictures with consecutive IDs and the same size.
#pragma once

#include <vector>

namespace quill {

struct Session;

// The grid rows of the sequence the given row belongs to, in listing order; empty when the
// row is in none (a sequence has at least two frames).
std::vector<int> AnimationFrames(const Session& s, int row);

}  // namespace quill
