// libFuzzer's entry for one target, chosen at build time with -DFUZZ_ENTRY=fuzz_<name>.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FUZZ_ENTRY(data, size);
}
