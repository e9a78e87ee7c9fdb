// Loading a PNG made of the fuzzer's bytes, then encoding and showing it.
#include <unistd.h>

#include <string>

#include "FuzzSession.h"
#include "export/Encoder.h"
#include "session/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill;
  static const std::string folder = [] {
    char pattern[] = "/tmp/quill-fuzz-XXXXXX";
    return std::string(::mkdtemp(pattern)) + "/";
  }();
  Session& s = fuzz::FreshSession();
  s.image.SetBaseAddress(0x45700000);
  PngPicture picture;
  try {
    picture.LoadPngMemory(data, size, "input");
    picture.AddAlpha();
    EncodePicture(s, picture, folder);
  } catch (const QuillError&) {
  }
  return 0;
}
