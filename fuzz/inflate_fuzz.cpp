// Arbitrary bytes into Inflate, in Deflate and Deflate64 mode, with and without test mode, with and
// without a partial size, from a source that delivers everything at once or in short reads.
//
// Each input is first decoded by Inflate with no setting but Deflate64, with whole reads and with
// the mode's short reads, and held to the reference decoder of the tests
// (tests/support/InflateReference.h): it succeeds exactly when the reference does, with the same
// output and consumed size; short reads change nothing where the reference decides inside the
// input. Then it is decoded with all the settings the mode asks for, and that run must show what
// they make of the plain run with the same reads: no output in test mode, the Adler-32 with
// ofAdler32, or else a stop at the partial size after a prefix of the output. With a passphrase, the stream is decrypted on its
// own first and the decrypted bytes take the place of the input. The only exception allowed out of
// Inflate is EAbInflateError (and, when a passphrase is set, EAbInflatePasswordError or the read
// error of a source shorter than the header).
//
// The first byte chooses the mode: bit 0 Deflate64, bit 1 test mode, bit 2 partial size, bit 3
// Adler-32, bit 4 short reads, bit 5 a passphrase; the second byte sizes the partial size, the
// short reads and the password check value. The rest is the compressed stream.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBX_FUZZ=ON -DBX_TESTS=OFF -DBX_SANITIZE=ON
//   cmake --build build-fuzz && python3 fuzz/inflate_seeds.py corpus
//   build-fuzz/inflate_fuzz -max_total_time=900 -max_len=20000 corpus
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "inflate/AbDfBase.h"
#include "inflate/AbDfDec.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/InflateReference.h"
#include "unzip/AbDfCryS.h"

namespace {

// Outputs above this size are not decoded a second time by the reference, which keeps every byte
// it produces (a Deflate64 input of 20000 bytes can ask for several hundred MiB).
constexpr size_t kReferenceOutputCap = size_t{32} << 20;
constexpr int32_t kHeaderSize = 12;  // the traditional encryption header

// A memory source that hands out at most `step` bytes per read.
class ShortReadStream : public TStream {
public:
    ShortReadStream(std::span<const uint8_t> data, int32_t step) : data_(data.begin(), data.end()), step_(step) {}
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

struct Settings {
    bool deflate64 = false;
    bool testOnly = false;
    bool adler32 = false;
    int32_t outputLimit = 0;
    int32_t step = 0x7FFFFFFF;
    std::string passphrase;
    uint32_t passwordCheck = 0xFFFFFFFF;
};

struct Outcome {
    std::string error;  // class and text; empty on success
    uint32_t result = 0;
    std::vector<uint8_t> output;
    int64_t sourcePosition = 0;
    int32_t consumed = 0;
    int32_t produced = 0;
    bool operator==(const Outcome&) const = default;
};

[[noreturn]] void Finding(const std::string& what)
{
    std::fprintf(stderr, "inflate_fuzz: %s\n", what.c_str());
    std::abort();
}

Outcome Run(std::span<const uint8_t> stream, const Settings& s)
{
    Outcome o;
    ShortReadStream in(stream, s.step);
    TMemoryStream out;
    TAbDeflateHelper helper;
    helper.SetOptionFlags(15u | (s.deflate64 ? ofDeflate64 : 0u) | (s.testOnly ? ofTestOnly : 0u) |
                          (s.adler32 ? ofAdler32 : 0u));
    helper.SetOutputLimit(s.outputLimit);
    helper.SetPassphrase(s.passphrase);
    helper.SetPasswordCheck(s.passwordCheck);
    try {
        o.result = Inflate(&in, &out, &helper);
    } catch (const Exception& e) {
        const std::string cls = e.ClassName();
        const bool headerFailure = !s.passphrase.empty() && (cls == "EAbInflatePasswordError" || cls == "EReadError");
        if (cls != "EAbInflateError" && !headerFailure)
            Finding("exception " + cls + " out of Inflate: " + e.Message());
        o.error = cls + ": " + e.Message();
    }
    o.output = out.Data();
    o.sourcePosition = in.Position();
    o.consumed = helper.ConsumedSize();
    o.produced = helper.ProducedSize();
    return o;
}

uint32_t Checksum(const std::vector<uint8_t>& data, bool adler32)
{
    uint32_t value = adler32 ? 1u : 0xFFFFFFFFu;
    const auto* at = data.data();
    for (size_t left = data.size(); left > 0;) {
        const auto step = static_cast<int32_t>(std::min<size_t>(left, 1 << 20));
        if (adler32)
            Adler32Update(value, at, step);
        else
            Crc32Update(value, at, step);
        at += step;
        left -= static_cast<size_t>(step);
    }
    return adler32 ? value : ~value;
}

// A run with no setting but Deflate64 and the read step, held to `reference` (null: not decoded by
// the reference).
void CheckPlain(std::span<const uint8_t> stream, const Outcome& plain, bool deflate64,
                const ReferenceInflation* reference)
{
    const bool succeeded = plain.error.empty();
    if (succeeded && (plain.result != Checksum(plain.output, false) ||
                      plain.produced != static_cast<int32_t>(plain.output.size()) ||
                      plain.sourcePosition != plain.consumed))
        Finding("the result, produced size or position do not fit the output");
    if (reference == nullptr)
        return;
    const std::string difference =
        DifferenceFromReference(*reference, stream, deflate64, succeeded, plain.output, plain.consumed);
    if (!difference.empty())
        Finding(difference + " (engine: " + (succeeded ? std::string("ok") : plain.error) + ")");
}

// `run` is the run with `s`, `plain` the run with no setting but Deflate64 and the read step of
// the same stream (decrypted when `s` has a passphrase, so `shift` header bytes come before it in
// `run`'s source).
void CheckVariant(const Outcome& plain, const Outcome& run, const Settings& s, int32_t shift)
{
    Outcome expected = plain;
    const bool succeeded = plain.error.empty();
    if (s.adler32 && succeeded)
        expected.result = Checksum(plain.output, true);
    if (s.testOnly)
        expected.output.clear();
    expected.sourcePosition += shift;
    if (succeeded)
        expected.consumed += shift;
    if (run == expected)
        return;

    // Only a stop at the partial size (lowered to the window's flush mark) can explain a difference:
    // no error, result 0, at least that many bytes of the output, and nothing decoded past them.
    const int32_t limit = std::min(s.outputLimit, s.deflate64 ? 98304 : 65536);
    if (s.outputLimit <= 0 || !run.error.empty() || run.result != 0 || plain.output.size() < static_cast<size_t>(limit))
        Finding("the run with settings differs from the run without the settings");
    if (run.sourcePosition != run.consumed || (succeeded && run.consumed > expected.consumed))
        Finding("a stop at the partial size consumed more than the whole stream");
    if (s.testOnly) {
        if (!run.output.empty() || run.produced != 0)
            Finding("a stop at the partial size in test mode wrote output");
        return;
    }
    if (run.output.size() < static_cast<size_t>(limit) || run.output.size() > plain.output.size() ||
        run.produced != static_cast<int32_t>(run.output.size()) ||
        !std::equal(run.output.begin(), run.output.end(), plain.output.begin()))
        Finding("a stop at the partial size gave other bytes than the run without the settings");
}

// The stream behind the 12-byte header decrypted by itself; false when the header check fails or
// its read does (the header is read in one piece, so a source shorter than the header or one that
// hands out fewer bytes per read fails it).
bool Decrypt(std::span<const uint8_t> stream, const Settings& s, std::vector<uint8_t>& plain)
{
    ShortReadStream source(stream, s.step);
    TAbDfDecryptStream decrypt(&source, s.passwordCheck, s.passphrase);
    try {
        if (!decrypt.CheckHeader())
            return false;
    } catch (const EReadError&) {
        return false;
    }
    uint8_t piece[4096];
    for (int32_t got; (got = decrypt.Read(piece, sizeof piece)) > 0;)
        plain.insert(plain.end(), piece, piece + got);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t param = data[1];
    const std::span<const uint8_t> stream(data + 2, size - 2);
    Settings s;
    s.deflate64 = (mode & 0x01) != 0;
    s.testOnly = (mode & 0x02) != 0;
    if (mode & 0x04)
        s.outputLimit = 1 + param * 397;
    s.adler32 = (mode & 0x08) != 0;
    if (mode & 0x10)
        s.step = 1 + param % 7;
    if (mode & 0x20) {
        s.passphrase = "fuzz";
        s.passwordCheck = static_cast<uint32_t>(param) << 24;
    }

    std::vector<uint8_t> decrypted;
    std::span<const uint8_t> plain = stream;
    if (!s.passphrase.empty()) {
        if (!Decrypt(stream, s, decrypted)) {
            const Outcome run = Run(stream, s);
            if (run.error.rfind("EAbInflatePasswordError", 0) != 0 && run.error.rfind("EReadError", 0) != 0)
                Finding("a header that fails its check got past Inflate");
            return 0;
        }
        plain = decrypted;
    }
    Settings plainSettings;
    plainSettings.deflate64 = s.deflate64;
    const Outcome whole = Run(plain, plainSettings);
    Outcome base = whole;
    {
        ReferenceInflation reference;
        const bool decided = whole.output.size() <= kReferenceOutputCap;
        if (decided)
            reference = ReferenceInflate(plain, s.deflate64);
        CheckPlain(plain, whole, s.deflate64, decided ? &reference : nullptr);
        // Short reads change nothing unless the input ends inside the stream: the zero bytes that
        // pad its last word reach a stored block only when a read came back empty before the block
        // got there, which depends on how the source hands out its bytes.
        if (s.step != plainSettings.step) {
            plainSettings.step = s.step;
            base = Run(plain, plainSettings);
            CheckPlain(plain, base, s.deflate64, decided ? &reference : nullptr);
            const bool insideInput =
                decided ? reference.failure != ReferenceFailure::Truncated &&
                              reference.failure != ReferenceFailure::OverSubscribed
                        : whole.error.empty() && static_cast<size_t>(whole.consumed) <= plain.size();
            if (insideInput && !(base == whole))
                Finding("short reads change the outcome of a stream that ends inside the input");
        }
    }
    const Outcome run = Run(stream, s);
    CheckVariant(base, run, s, s.passphrase.empty() ? 0 : kHeaderSize);
    return 0;
}
