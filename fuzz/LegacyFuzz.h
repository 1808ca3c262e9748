// Shared driver of the legacy decoder fuzz targets. The first bytes of the input choose the
// settings, the rest is the compressed data:
//   byte 0: variant (the target maps it to a method, dictionary and tree count)
//   bytes 1-2: uncompressed size (little-endian, 0..65535)
//   byte 3: bit 0 set: the compressed size claims 1..64 bytes more than there are (truncated
//           archive); bits 1-6: how many bytes more
// Each input is decoded twice, on the fast paths and on the plain definitions; the two must give
// the same bytes, CRC, progress reports and exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "unzip/AbUnzPrc.h"

namespace legacy_fuzz {

struct Outcome {
    std::vector<uint8_t> output;
    uint32_t crc = 0;
    std::vector<uint8_t> progress;
    std::string error;

    bool operator==(const Outcome&) const = default;
};

inline Outcome Decode(const uint8_t* data, size_t size, uint8_t method, uint8_t dictionary, uint8_t trees,
                      int32_t uncompressedSize, uint32_t missing, bool plain)
{
    TMemoryStream archive;
    archive.WriteBuffer(data, static_cast<int64_t>(size));
    archive.SetPosition(0);
    TMemoryStream out;
    Outcome o;
    TAbUnzipHelper helper(&archive, nullptr, &out);
    helper.SetCompressedSize(static_cast<uint32_t>(size) + missing);
    helper.SetUncompressedSize(uncompressedSize);
    helper.SetCompressionMethod(method);
    helper.SetDictionarySize(dictionary);
    helper.SetSFTreeCount(trees);
    helper.SetReferencePaths(plain);
    helper.SetOnProgress([&o](uint8_t percent, bool&) { o.progress.push_back(percent); });
    try {
        o.crc = helper.Decompress();
    } catch (const Exception& e) {
        o.error = std::string(e.ClassName()) + ": " + e.Message();
    }
    o.output = out.Data();
    return o;
}

inline int Run(const uint8_t* data, size_t size, uint8_t method, uint8_t dictionary, uint8_t trees)
{
    if (size < 4)
        return 0;
    const auto uncompressedSize = static_cast<int32_t>(data[1] | data[2] << 8);
    const uint32_t missing = (data[3] & 1) != 0 ? 1u + ((data[3] >> 1) & 63u) : 0u;
    const Outcome fast = Decode(data + 4, size - 4, method, dictionary, trees, uncompressedSize, missing, false);
    const Outcome plain = Decode(data + 4, size - 4, method, dictionary, trees, uncompressedSize, missing, true);
    if (!(fast == plain))
        std::abort();  // the fast paths must give exactly what the plain definitions give
    return 0;
}

}  // namespace legacy_fuzz
