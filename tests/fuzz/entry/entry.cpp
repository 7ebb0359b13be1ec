// The libFuzzer entry of one target, built once per target with SK_FUZZ_TARGET naming it: the
// target's code is tests/fuzz/<SK_FUZZ_TARGET>.cpp, in the namespace sk::fuzz::<SK_FUZZ_TARGET>.
#include <cstddef>
#include <cstdint>

#ifndef SK_FUZZ_TARGET
#error "SK_FUZZ_TARGET must name the fuzz target"
#endif

namespace sk::fuzz::SK_FUZZ_TARGET {
void init();
int run(const uint8_t* data, size_t size);
}  // namespace sk::fuzz::SK_FUZZ_TARGET

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sk::fuzz::SK_FUZZ_TARGET::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return sk::fuzz::SK_FUZZ_TARGET::run(data, size);
}
