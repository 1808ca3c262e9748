// Arbitrary bytes through the unzipper component, the way a command-line run drives it
// (ComponentPass.h): the input is saved under each extension the component tells kinds by, and
// every kind it recognises is opened, listed and extracted.
#include <cstddef>
#include <cstdint>

#include "fuzz/ComponentPass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Gzip and .tgz share one check, as the other compressors do with their tar extensions.
    fuzz::OpenUnderEachExtension(data, size, {".zip", ".exe", ".tar", ".gz", ".xz", ".bz2", ".zst"});
    return 0;
}
