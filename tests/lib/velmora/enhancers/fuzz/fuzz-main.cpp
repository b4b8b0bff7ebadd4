/* The libFuzzer program of one target, named by VELMORA_FUZZ_TARGET. */
#include <cstdint>
#include <cstdlib>

#include "fuzz-targets.h"

static const VelmoraFuzzTarget *target;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velmora_fuzz_setup();
  target = velmora_fuzz_find_target(VELMORA_FUZZ_TARGET);
  if (!target)
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  target->run(data, size);
  return 0;
}
