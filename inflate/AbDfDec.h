// Inflate: decodes one raw Deflate (RFC 1951) or Deflate64 stream from the current position of a
// source stream into a destination stream.
#pragma once

#include <cstdint>

#include "inflate/AbDfBase.h"
#include "platform/Streams.h"

// Returns the checksum of the produced bytes (CRC-32 finished, or Adler-32 with ofAdler32), or 0
// when the partial size or an abort from the progress event stopped decoding. Without a helper all
// defaults apply. The caller's helper receives only ConsumedSize and ProducedSize. The source ends
// just behind the stream's last byte, also when decoding fails.
uint32_t Inflate(TStream* aSource, TStream* aDest, TAbDeflateHelper* aHelper);
