// Arbitrary bytes as a tar archive, through the tar reader (TarInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/TarInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunTarInput(data, size, "bxfuzz-tar");
    return 0;
}
