// Decoder unit for ZIP method 98: PPMd variant I revision 1, Dmitry Shkarin's context-mixing model
// with its carry-less range coder, as ZIP writers store it. The packed data starts with a 2-byte
// little-endian word: bits 0-3 the model order minus 1, bits 4-11 the model's memory in MiB minus
// 1, bits 12-15 what the model does when its memory runs out (0 restart, 1 cut off the oldest
// branches). The range-coded symbols follow.
#pragma once

#include <cstdint>

#include "unzip/AbUnzPrc_modern.h"

// Decodes `entry.fullSize` bytes into `entry.output` and returns their CRC-32. The model's memory is
// allocated once, at the size the entry declares (at most 256 MiB). Damaged or truncated data, an
// order below 2 and a restoration method other than 0 and 1 raise EAbInflateError; progress is the
// share of `entry.packedSize` read.
uint32_t DecodePpmdEntry(const TAbCodecEntry& entry);
