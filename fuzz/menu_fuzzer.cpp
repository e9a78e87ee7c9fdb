// The menu walk and item details over an image made of the fuzzer's bytes; the bytes stand
// at the main menu's address.
#include "FuzzSession.h"
#include "menu/MenuBrowser.h"
#include "menu/MenuTree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill;
  Session& s = fuzz::FreshSession();
  const std::size_t at = quill::MainMenuList - 0x44000000u - 0xF0000u;  // base 0x440F0000
  std::vector<std::uint8_t> bytes(at + size, 0);
  bytes[0x26] = 0x0F;
  bytes[0x27] = 0x44;
  std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(at));
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  s.languageTable.LoadFromBuffer("0x0001: one\n0x0002: two\n");
  Button3Click(s, std::nullopt, std::nullopt);
  for (std::size_t n = 1; n < s.menuTree.Nodes().size() && n < 64; ++n) {
    TreeView1Change(s, static_cast<int>(n));
  }
  std::vector<std::uint8_t> zero(bytes.size(), 0);
  s.image.LoadFromBuffer(zero.data(), zero.size());
  return 0;
}
