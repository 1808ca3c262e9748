/*
 * Decrypts traditional ZIP (PKWARE) encryption. Three 32-bit keys are seeded from the password,
 * every plain byte then advances them, and a keystream byte taken from key2 is XORed with each
 * cipher byte. TAbZDecoder reads and decrypts the 12-byte encryption header and compares its last
 * byte, or its last two, with the expected check value; on a mismatch it asks a handler for
 * another password. The keys then carry on into DecryptBuffer, so the data must be decrypted in
 * order, straight after the header. TAbZDecoderStream decrypts whatever it reads and writes
 * nothing. TAbZipDecryptEngine does the same header check on a header already in memory.
 */
#include "unzip/AbZipCry.h"

#include <algorithm>

#include "archive/AbExcept.h"
#include "util/AbUtils.h"

namespace {

constexpr uint32_t kKeyMultiplier = 134775813;

}  // namespace

void TAbZipKeys::InitKeys(const std::string& password)
{
    // These are the fixed starting keys of the scheme; only the password bytes fed through
    // UpdateKeys make them differ between passwords.
    key0 = 0x12345678;
    key1 = 0x23456789;
    key2 = 0x34567890;
    for (const char c : password)
        UpdateKeys(static_cast<uint8_t>(c));
}

void TAbZipKeys::UpdateKeys(uint8_t plain)
{
    key0 = CrcUpdateByte(plain, key0);
    key1 = (key1 + (key0 & 0xFF)) * kKeyMultiplier + 1;
    key2 = CrcUpdateByte(static_cast<uint8_t>(key1 >> 24), key2);
}

uint8_t TAbZipKeys::DecryptByte() const
{
    // The keystream byte depends only on the low 16 bits of key2. It is bits 8-15 of t*(t^1).
    const uint32_t t = (key2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void ZipDecryptBuffer(TAbZipKeys& keys, uint8_t* data, size_t count)
{
    // Every byte depends on the plain byte before it, so the loop is one long dependency chain;
    // what helps is keeping the keys and the table pointer in registers and splitting key1's
    // update so that key1 * M is computed while key0's table lookup is still in flight.
    const uint32_t* table = CrcTable();
    uint32_t k0 = keys.key0;
    uint32_t k1 = keys.key1;
    uint32_t k2 = keys.key2;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t t = (k2 & 0xFFFF) | 2;
        const auto plain = static_cast<uint8_t>(data[i] ^ ((t * (t ^ 1)) >> 8));
        data[i] = plain;
        // (k1 + b) * M + 1 equals k1*M + 1 + b*M modulo 2^32, so this part can be computed before
        // k0, and with it b, is known.
        const uint32_t k1m = k1 * kKeyMultiplier + 1;
        k0 = table[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
        k1 = k1m + (k0 & 0xFF) * kKeyMultiplier;
        k2 = table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    keys.key0 = k0;
    keys.key1 = k1;
    keys.key2 = k2;
}

// ---- TAbZDecoder --------------------------------------------------------------------------------

TAbZDecoder::TAbZDecoder(const std::string& password, bool checkByteOnly, uint32_t checkValue, TStream* archiveStream)
    : checkValue_(checkValue), checkByteOnly_(checkByteOnly), password_(password), archiveStream_(archiveStream)
{
}

bool TAbZDecoder::CheckHeader()
{
    // Every attempt reads the header again from where it starts.
    const int64_t start = archiveStream_->Position();
    const auto check = [&](const std::string& password) {
        keys_.InitKeys(password);
        archiveStream_->Seek(start, soBeginning);
        archiveStream_->Read(header_, sizeof header_);
        ZipDecryptBuffer(keys_, header_, sizeof header_);
        // Byte 10 must match as well unless checkByteOnly_ is set.
        return header_[11] == static_cast<uint8_t>(checkValue_ >> 24) &&
               (checkByteOnly_ || header_[10] == static_cast<uint8_t>(checkValue_ >> 16));
    };
    const auto request = [&](std::string& password) {
        NeedPassword(password);
        return false;  // any answer is tried, an empty one too
    };
    NegotiatePassword(rules_, attempts_, password_, check, request);
    return true;
}

void TAbZDecoder::DecryptBuffer(void* buffer, int32_t count)
{
    // A zero or negative count, as from an ended read, leaves the keys untouched.
    if (count > 0)
        ZipDecryptBuffer(keys_, static_cast<uint8_t*>(buffer), static_cast<size_t>(count));
}

void TAbZDecoder::NeedPassword(std::string& password)
{
    if (!onNeedPassword_)
        Raise(EAbZipInvalidPassword());
    onNeedPassword_(this, password);  // the handler sees the password that failed
}

// ---- TAbZDecoderStream --------------------------------------------------------------------------

int32_t TAbZDecoderStream::Read(void* buffer, int32_t count)
{
    const int32_t got = source_.Read(buffer, count);
    decoder_.DecryptBuffer(buffer, got);
    return got;
}

int32_t TAbZDecoderStream::Write(const void*, int32_t) { return 0; }

// ---- TAbZipDecryptEngine ------------------------------------------------------------------------

bool TAbZipDecryptEngine::VerifyHeader(const uint8_t* header, const std::string& passphrase, uint32_t checkValue)
{
    BX_ASSERT(!passphrase.empty(), "TAbZipDecryptEngine.VerifyHeader: need a passphrase");
    keys_.InitKeys(passphrase);
    uint8_t plain[12];
    // Working on a copy leaves the caller's header unchanged, while the keys still advance over
    // all 12 bytes, ready for Decode.
    std::copy(header, header + 12, plain);
    ZipDecryptBuffer(keys_, plain, sizeof plain);
    // On a mismatch ready_ becomes false, so the assertion in Decode catches keys that do not
    // match.
    ready_ = plain[11] == static_cast<uint8_t>(checkValue >> 24);
    return ready_;
}

void TAbZipDecryptEngine::Decode(void* buffer, int32_t count)
{
    BX_ASSERT(ready_, "TAbZipDecryptEngine.Decode: must successfully call VerifyHeader first");
    if (count > 0)
        ZipDecryptBuffer(keys_, static_cast<uint8_t*>(buffer), static_cast<size_t>(count));
}
