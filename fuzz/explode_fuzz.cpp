// Explode over arbitrary compressed bytes (method 6); byte 0 picks the variant: bit 0 the 8K
// dictionary, bit 1 three trees (a literal tree).
#include "LegacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t dictionary = (data[0] & 1) != 0 ? 2 : 1;
    const uint8_t trees = (data[0] & 2) != 0 ? 3 : 2;
    return legacy_fuzz::Run(data, size, 6, dictionary, trees);
}
