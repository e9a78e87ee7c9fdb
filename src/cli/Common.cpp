#include "cli/Common.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/Error.h"
#include "base/Text.h"
#include "session/CatalogueCommands.h"
#include "session/Session.h"

namespace quill::cli {

std::uint32_t ParseAddress(const std::string& text) {
  std::string_view t = text;
  try {
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      std::size_t used = 0;
      unsigned long long v = std::stoull(std::string(t.substr(2)), &used, 16);
      if (used == t.size() - 2 && v <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v);
    } else {
      return CellToAddress(t);
    }
  } catch (const std::logic_error&) {
  }
  throw QuillError("'" + text + "' is not an address (decimal, or hexadecimal with 0x)");
}

std::uint32_t ParseColour(const std::string& text) {
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw QuillError("'" + text + "' is not a colour; give RRGGBB in hexadecimal");
  }
  const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

std::string WithSlash(std::string dir) {
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

void PrintJson(const nlohmann::ordered_json& j) {
  std::cout << j.dump(2) << "\n";
}

CLI::Option* AddPackOption(CLI::App* sub, int& pack) {
  return sub->add_option("--pack", pack, "Pack index (tab), 0 to 22")
      ->check(CLI::Range(0, PackTabCount - 1));
}

void LoadPack(Session& s, const std::string& image, int pack, const std::string* background) {
  if (background != nullptr) {
    s.panel3Colour = ParseColour(*background);
    s.previewBitmap.Fill(s.panel3Colour);
  }
  LoadFF1Click(s, image);
  if (pack != 0) {
    if (s.tabCaptions[static_cast<std::size_t>(pack)].empty()) {
      throw QuillError(image + " has no pack " + std::to_string(pack));
    }
    PageControl2Change(s, pack);
  }
}

void InstallProgress(Session& s, const std::string& label) {
  if (!::isatty(STDERR_FILENO)) return;
  s.onProgress = [&s, label] {
    const ProgressBar& p = s.progressBar1;
    if (p.visible) {
      std::fprintf(stderr, "\r%s %d/%d", label.c_str(), p.position, p.max);
    } else {
      std::fprintf(stderr, "\r\033[K");
    }
    std::fflush(stderr);
  };
}

}  // namespace quill::cli
