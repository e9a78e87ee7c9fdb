// Discovery and listing of an image made of the fuzzer's bytes, then every listed row shown.
#include <cstring>

#include "FuzzSession.h"
#include "catalogue/Discovery.h"
#include "catalogue/PackList.h"
#include "session/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill;
  Session& s = fuzz::FreshSession();
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() < 0x28) bytes.resize(0x28, 0);
  bytes[0x24] = bytes[0x25] = 0;  // keep the base at a multiple of 0x10000 near the data
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  try {
    DiscoverPackTable(s);
    for (int j = 1; j < 4; ++j) {
      try {
        PageControl2Change(s, j);
      } catch (const QuillError&) {
      }
    }
    for (int row = 1; row < std::min(s.grid.RowCount(), 8); ++row) StringGrid1SelectCell(s, row);
  } catch (const QuillError&) {
  }
  // Wipe what this input wrote, so that runs do not see each other's bytes.
  std::vector<std::uint8_t> zero(bytes.size(), 0);
  s.image.LoadFromBuffer(zero.data(), zero.size());
  return 0;
}
