// Shared driver of the legacy decoder fuzz targets. The first bytes of the input choose the
// settings, the rest is the compressed data:
//   byte 0: variant (the target maps it to a method, dictionary and tree count)
//   bytes 1-2: uncompressed size (little-endian, 0..65535)
//   byte 3: bit 0 set: the compressed size claims 1..64 bytes more than there are (truncated
//           archive); bits 1-6: how many bytes more
// Each input is decoded by the engine and by the reference of the tests
// (tests/support/LegacyReference.h); the two must give the same bytes, CRC, progress reports (and
// output written by each), exception and compressed bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/LegacyReference.h"
#include "unzip/AbUnzPrc.h"

namespace legacy_fuzz {

struct Outcome {
    std::vector<uint8_t> output;
    uint32_t crc = 0;
    std::vector<uint8_t> progress;
    std::vector<size_t> outputAtReport;
    std::string error;
    int64_t bytesRead = 0;

    bool operator==(const Outcome&) const = default;
};

template <class Helper>
Outcome Decode(const uint8_t* data, size_t size, uint8_t method, uint8_t dictionary, uint8_t trees,
               int32_t uncompressedSize, uint32_t missing)
{
    TMemoryStream archive;
    archive.WriteBuffer(data, static_cast<int64_t>(size));
    archive.SetPosition(0);
    TMemoryStream out;
    Outcome o;
    Helper helper(&archive, nullptr, &out);
    helper.SetCompressedSize(static_cast<uint32_t>(size) + missing);
    helper.SetUncompressedSize(uncompressedSize);
    helper.SetCompressionMethod(method);
    helper.SetDictionarySize(dictionary);
    helper.SetSFTreeCount(trees);
    helper.SetOnProgress([&o, &out](uint8_t percent, bool&) {
        o.progress.push_back(percent);
        o.outputAtReport.push_back(out.Data().size());
    });
    try {
        o.crc = helper.Decompress();
    } catch (const Exception& e) {
        o.error = std::string(e.ClassName()) + ": " + e.Message();
    }
    o.output = out.Data();
    o.bytesRead = archive.Position();
    return o;
}

inline int Run(const uint8_t* data, size_t size, uint8_t method, uint8_t dictionary, uint8_t trees)
{
    if (size < 4)
        return 0;
    const auto uncompressedSize = static_cast<int32_t>(data[1] | data[2] << 8);
    const uint32_t missing = (data[3] & 1) != 0 ? 1u + ((data[3] >> 1) & 63u) : 0u;
    const Outcome engine =
        Decode<TAbUnzipHelper>(data + 4, size - 4, method, dictionary, trees, uncompressedSize, missing);
    const Outcome reference =
        Decode<legacy_reference::Helper>(data + 4, size - 4, method, dictionary, trees, uncompressedSize, missing);
    if (!(engine == reference))
        std::abort();  // the engine must give exactly what the reference gives
    return 0;
}

}  // namespace legacy_fuzz
