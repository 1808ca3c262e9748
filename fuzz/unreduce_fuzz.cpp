// Unreduce over arbitrary compressed bytes; byte 0 picks the factor (1 to 4: methods 2 to 5).
#include "LegacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto method = static_cast<uint8_t>(2 + data[0] % 4);
    return legacy_fuzz::Run(data, size, method, 0, 0);
}
