// libFuzzer's entry point for one target, chosen at build time with
// EPD_FUZZ_TARGET (paint, board, image or show).
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* fault = epd75::fuzz::EPD_FUZZ_TARGET(data, size)) {
    std::fprintf(stderr, "fuzz target fault: %s\n", fault);
    std::abort();
  }
  return 0;
}
