#include "export/ExportFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/Error.h"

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
  std::string out = (index < 10 ? "0" : "") + std::to_string(index) + "_";
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    out.push_back(ok ? c : '_');
  }
  return out;
}

void CreateFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw QuillError("Cannot create folder " + path + ": " + ec.message());
}

}  // namespace quill
