// The texts of a language pack by text ID 0 to 10000, kept byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class LanguageTable {
 public:
  static constexpr std::uint32_t MaxId = 10000;

  LanguageTable() : texts_(MaxId + 1) {}

  // Empty for an ID above MaxId.
  const std::string& LanguageText(std::uint32_t id) const;
  // Reads a language pack file; no path means a cancelled dialog. A file that cannot be
  // opened or read raises an I/O error; lines read before the failure stay applied.
  void LoadLanguagePack(const std::optional<std::string>& path);
  // The same reading of bytes in memory.
  void LoadFromBuffer(std::string_view bytes);

 private:
  // Feeds bytes in file order; returns false once the end mark has been met.
  class Reader;
  std::vector<std::string> texts_;
};

}  // namespace quill
