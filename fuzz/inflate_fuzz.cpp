// Arbitrary bytes into Inflate, in Deflate and Deflate64 mode, with and without test mode, with and
// without a partial size, from a source that delivers everything at once or in short reads. Each
// input is decoded twice, by the fast loop and by the plain one, and everything the caller can
// observe must be equal. The only exception allowed out of Inflate is EAbInflateError (and, when a
// passphrase is set, EAbInflatePasswordError or the read error of a source shorter than the header).
//
// The first byte chooses the mode: bit 0 Deflate64, bit 1 test mode, bit 2 partial size, bit 3
// Adler-32, bit 4 short reads, bit 5 a passphrase; the second byte sizes the partial size and the
// short reads. The rest is the compressed stream.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBX_FUZZ=ON -DBX_TESTS=OFF -DBX_SANITIZE=ON
//   cmake --build build-fuzz && python3 fuzz/inflate_seeds.py corpus
//   build-fuzz/inflate_fuzz -max_total_time=900 -max_len=20000 corpus
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inflate/AbDfDec.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

// A memory source that hands out at most `step` bytes per read.
class ShortReadStream : public TStream {
public:
    ShortReadStream(const uint8_t* data, size_t size, int32_t step) : data_(data, data + size), step_(step) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        const int64_t left = static_cast<int64_t>(data_.size()) - position_;
        int32_t n = count < step_ ? count : step_;
        if (left <= 0)
            return 0;
        if (n > left)
            n = static_cast<int32_t>(left);
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        if (origin == soBeginning)
            position_ = offset;
        else if (origin == soCurrent)
            position_ += offset;
        else
            position_ = static_cast<int64_t>(data_.size()) + offset;
        return position_;
    }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
    int32_t step_;
};

struct Outcome {
    std::string error;
    uint32_t result = 0;
    std::vector<uint8_t> output;
    int64_t sourcePosition = 0;
    int32_t consumed = 0;
    int32_t produced = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome Run(const uint8_t* data, size_t size, uint8_t mode, uint8_t param, bool referencePaths)
{
    Outcome o;
    const int32_t step = (mode & 0x10) ? 1 + param % 7 : 0x7FFFFFFF;
    ShortReadStream in(data, size, step);
    TMemoryStream out;
    TAbDeflateHelper helper;
    uint32_t flags = 15;
    if (mode & 0x01)
        flags |= ofDeflate64;
    if (mode & 0x02)
        flags |= ofTestOnly;
    if (mode & 0x08)
        flags |= ofAdler32;
    helper.SetOptionFlags(flags);
    helper.SetReferencePaths(referencePaths);
    if (mode & 0x04)
        helper.SetOutputLimit(1 + param * 397);
    if (mode & 0x20) {
        helper.SetPassphrase("fuzz");
        helper.SetPasswordCheck(static_cast<uint32_t>(param) << 24);
    }
    try {
        o.result = Inflate(&in, &out, &helper);
    } catch (const Exception& e) {
        const std::string cls = e.ClassName();
        // With a passphrase, a source shorter than the 12-byte header fails its read.
        const bool headerFailure = (mode & 0x20) && (cls == "EAbInflatePasswordError" || cls == "EReadError");
        if (cls != "EAbInflateError" && !headerFailure)
            std::abort();
        o.error = cls + ": " + e.Message();
    }
    o.output = out.Data();
    o.sourcePosition = in.Position();
    o.consumed = helper.ConsumedSize();
    o.produced = helper.ProducedSize();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t param = data[1];
    const Outcome fast = Run(data + 2, size - 2, mode, param, false);
    const Outcome plain = Run(data + 2, size - 2, mode, param, true);
    if (!(fast == plain))
        std::abort();
    return 0;
}
