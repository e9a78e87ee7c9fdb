#include "export/ExportFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/Error.h"
#include "base/Platform.h"

namespace quill {

std::string ExportFolder() {
#ifdef _WIN32
  return "c:\\pic\\";
#else
  const char* home = std::getenv("HOME");
  std::string folder = (home != nullptr && *home != '\0') ? home : ".";
  if (folder.back() != '/') folder.push_back('/');
  return folder + "pic/";
#endif
}

std::string PackFolderName(int index, const std::string& name) {
  // Appended piece by piece: the index, zero-padded to two digits, then '_'.
  std::string out;
  if (index < 10) out.push_back('0');
  out += std::to_string(index);
  out.push_back('_');
  // Within the file system's limit of 255 bytes a name; the index keeps truncated names apart.
  constexpr std::size_t MaxFolderName = 255;
  for (char c : name) {
    if (out.size() == MaxFolderName) break;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    out.push_back(ok ? c : '_');
  }
  // Windows drops the dots at the end of a folder name; they become '_' so that the folder
  // is named as the listing says on every system. The '_' after the index ends the walk.
  for (std::size_t k = out.size(); out[k - 1] == '.'; --k) out[k - 1] = '_';
  return out;
}

void CreateFolder(const std::string& path) {
  const std::filesystem::path folder = PathFromUtf8(path);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) throw QuillError("Cannot create folder " + path + ": " + ec.message());
}

}  // namespace quill
