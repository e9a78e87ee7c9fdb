// The libFuzzer entry of one target; QUILL_FUZZ_TARGET names its function.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quill::fuzz::QUILL_FUZZ_TARGET(data, size);
  return 0;
}
