// Arbitrary bytes as a whole .xz, .bz2 or .zst file and as a compressed tar (.txz, .tbz2, .tzst),
// opened through the unzipper component as a command-line run opens them (ComponentPass.h): the
// one entry listed (its size decodes the data), extracted into a discard stream and tested, with
// TarAutoHandle off, switched and on, where the data holds a tar its members too, then into files.
#include <cstddef>
#include <cstdint>

#include "fuzz/ComponentPass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::OpenUnderEachExtension(data, size, {".xz", ".txz", ".bz2", ".tbz2", ".zst", ".tzst"});
    return 0;
}
