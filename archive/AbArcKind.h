// The kinds of archive that detection tells apart, held in one byte.
#pragma once

#include <cstdint>

enum TAbArchiveKind : uint8_t {
    akUnknown = 0,
    akZip = 1,
    akSpannedZip = 2,
    akSelfExtractingZip = 3,
    akTar = 4,
    akGzip = 5,
    akGzippedTar = 6,
    akCabinet = 7,
    akXz = 8,
    akXzTar = 9,
    akBzip2 = 10,
    akBzip2Tar = 11,
    akZstd = 12,
    akZstdTar = 13,
};
