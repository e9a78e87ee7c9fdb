// What a file that holds no firmware image looks like, where that is easy to tell from its
// first bytes: so that opening the wrong file says which file it is rather than what discovery
// did not find.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quill {

// "the file is empty", "it is a PNG picture", "it is a ZIP archive (unpack it first)", "it is
// a patch text", "it is a text file", "it is only N bytes long"; "" when the bytes may well be
// an image. head: the file's first bytes (a few KiB suffice); size: its whole size.
std::string NotAnImageReason(std::span<const std::uint8_t> head, std::uint64_t size);

}  // namespace quill
