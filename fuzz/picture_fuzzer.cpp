// ShowPicture of a picture made of the fuzzer's bytes: every kind, with and without an
// active tab whose name begins with "ICON".
#include "FuzzSession.h"
#include "decode/ShowPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill;
  Session& s = fuzz::FreshSession();
  if (size < 1) return 0;
  std::vector<std::uint8_t> bytes(0x1000 + size, 0);
  bytes[0x27] = 0x44;
  std::copy(data + 1, data + size, bytes.begin() + 0x1000);
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  s.tabCaptions[0] = (data[0] & 1) ? "ICON_X" : "PACK";
  s.panel3Colour = data[0] * 0x010101u;
  ShowPicture(s, 0x44001000);
  std::vector<std::uint8_t> zero(bytes.size(), 0);
  s.image.LoadFromBuffer(zero.data(), zero.size());
  return 0;
}
