// Unshrink over arbitrary compressed bytes (method 1); byte 0 is unused.
#include "LegacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return legacy_fuzz::Run(data, size, 1, 0, 0);
}
