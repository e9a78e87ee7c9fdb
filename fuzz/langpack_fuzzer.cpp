// Reading a language pack made of the fuzzer's bytes.
#include <string_view>

#include "menu/LanguageTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quill::LanguageTable table;
  table.LoadFromBuffer(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
