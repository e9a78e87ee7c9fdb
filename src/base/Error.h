// The one error type of the tool: a command that fails raises it with the text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace quill {

class QuillError : public std::runtime_error {
 public:
  explicit QuillError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quill
