/*
 * Decrypts WinZip AES entries and reads the AES extra field that marks them. The decrypt stream is
 * built over the entry's packed data. Its first CheckPassword reads the salt and verifier, then
 * derives the AES and HMAC-SHA1 keys by PBKDF2. Each Read takes encrypted bytes from the packed
 * stream, adds them to the HMAC and XORs them with a counter-mode key stream that RefillKeyStream
 * makes in 64 KiB batches. Authenticate must come after the last read: it hashes the data the
 * decoder left unread, reads the stored code, compares it and drops the keys.
 */
#include "unzip/AbAesStream.h"

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/nettle-meta.h>
#include <nettle/pbkdf2.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/AbExcept.h"
#include "platform/Exceptions.h"
#include "util/AbBytes.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr unsigned kIterations = 1000;
constexpr size_t kVerifierSize = 2;
constexpr size_t kCodeSize = 10;
constexpr size_t kBlockSize = AES_BLOCK_SIZE;
// Counter blocks encrypted per cipher call: large batches keep the call and loop overhead small
// beside the cipher itself.
constexpr size_t kStreamBytes = 64 * 1024;
// Each refill then covers whole counter blocks: 65536 / 16 = 4096 counters per batch.
static_assert(kStreamBytes % kBlockSize == 0);

constexpr uint8_t kLowestStrength = 1;
constexpr uint8_t kHighestStrength = 3;

// Strengths 1 to 3 only. ReadZipAesField rejects any other byte, and AesOverhead gives 0 for it.
constexpr bool KnownStrength(uint8_t strength) { return strength >= kLowestStrength && strength <= kHighestStrength; }

// AES-128, -192, -256: keys of 16, 24, 32 bytes, salts half as long.
constexpr size_t KeySizeOf(uint8_t strength) { return 8 + 8 * size_t{strength}; }
// Strength 1 gives key 16 and salt 8; strength 3 gives key 32 and salt 16.
constexpr size_t SaltSizeOf(uint8_t strength) { return KeySizeOf(strength) / 2; }
// What PBKDF2 derives at the most: AES key, HMAC key (as long) and verifier.
constexpr size_t kLargestDerived = 2 * KeySizeOf(kHighestStrength) + kVerifierSize;
// So kLargestDerived is 2 × 32 + 2 = 66 bytes, and CheckPassword's stack buffer fits every
// strength.
static_assert(KeySizeOf(kHighestStrength) == 32, "AES-256 is the largest key");

const nettle_cipher& CipherOf(uint8_t strength)
{
    static const nettle_cipher* const kCiphers[] = {&nettle_aes128, &nettle_aes192, &nettle_aes256};
    static_assert(std::size(kCiphers) == kHighestStrength - kLowestStrength + 1);
    // Indexed by strength - 1; callers must pass a known strength, which the constructor asserts.
    return *kCiphers[strength - kLowestStrength];
}

// Raised when the packed size cannot hold the salt, verifier and code.
[[noreturn]] void AesEntryTooShort() { Raise(EAbZipInvalid()); }

// Overwrites key material in a way the compiler keeps.
void Wipe(void* data, size_t size) { explicit_bzero(data, size); }

// The class's own text and code give way to those of the AES failure.
template <class E>
[[noreturn]] void RaiseAs(int32_t code)
{
    E e;
    e.SetMessage(ArchiveMessageText(code));
    e.SetErrorCode(code);
    Raise(e);
}

}  // namespace

void RaiseUnsupportedAes() { RaiseAs<EAbZipInvalidMethod>(AbZipAesUnsupported); }
void RaiseAuthenticationFailed() { RaiseAs<EAbZipBadCRC>(AbZipAuthentication); }

// Reads the version at bytes 0-1, "AE" at 2-3, the strength at 4 and the actual method at 5-6,
// only once the block has 7 bytes. `field` is written only on success, so a false return leaves it
// unchanged.
bool ReadZipAesField(const std::string& extra, TAbZipAesField& field)
{
    std::string_view block;
    if (!FindZipExtraBlock(extra, kZipAesExtraId, block) || block.size() < kZipAesExtraSize)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    const uint16_t version = LoadLe16(bytes);
    const bool knownVersion = version == static_cast<uint16_t>(TAbAesVendorVersion::AE1) ||
                              version == static_cast<uint16_t>(TAbAesVendorVersion::AE2);
    if (!knownVersion || bytes[2] != 'A' || bytes[3] != 'E' || !KnownStrength(bytes[4]))
        return false;
    field.version = static_cast<TAbAesVendorVersion>(version);
    field.strength = bytes[4];
    field.actualMethod = LoadLe16(bytes + 5);
    return true;
}

uint64_t AesOverhead(uint8_t strength)
{
    // Strength 1 gives 8 + 2 + 10 = 20; strength 3 gives 16 + 2 + 10 = 28.
    return KnownStrength(strength) ? SaltSizeOf(strength) + kVerifierSize + kCodeSize : 0;
}

// The cipher's context (large enough for any key size) and the HMAC state, wiped when dropped.
struct TAbAesDecryptStream::TKeys {
    // One context sized for the largest key. CipherOf(strength_) decides which member the cipher
    // uses through this shared address.
    union {
        aes128_ctx aes128;
        aes192_ctx aes192;
        aes256_ctx aes256;
    } cipher;
    hmac_sha1_ctx hmac;

    // Wipes the cipher schedule and the HMAC state together.
    ~TKeys() { Wipe(this, sizeof *this); }
};

TAbAesDecryptStream::TAbAesDecryptStream(TStream& packed, uint64_t packedSize, uint8_t strength)
    : packed_(packed), strength_(strength),
      dataSize_(packedSize >= AesOverhead(strength) ? packedSize - AesOverhead(strength) : 0), dataLeft_(dataSize_)
{
    BX_ASSERT(KnownStrength(strength), "TAbAesDecryptStream: unknown key strength");
    if (packedSize < AesOverhead(strength))
        AesEntryTooShort();
}

TAbAesDecryptStream::~TAbAesDecryptStream()
{
    // Clears the key stream; the keys wipe themselves in TKeys' destructor.
    if (!stream_.empty())
        Wipe(stream_.data(), stream_.size());
}

bool TAbAesDecryptStream::CheckPassword(const std::string& password)
{
    // Only the first check reads the header. Later checks reuse it, because the packed stream has
    // already moved past it.
    if (!headerRead_) {
        salt_.resize(SaltSizeOf(strength_));
        packed_.ReadBuffer(salt_.data(), static_cast<int64_t>(salt_.size()));
        packed_.ReadBuffer(verifier_, kVerifierSize);
        headerRead_ = true;
    }
    const size_t keySize = KeySizeOf(strength_);
    uint8_t derived[kLargestDerived];
    // The layout is AES key, HMAC key, verifier: 34 bytes at strength 1 and 66 at strength 3.
    const size_t derivedSize = 2 * keySize + kVerifierSize;
    pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const uint8_t*>(password.data()), kIterations, salt_.size(),
                     salt_.data(), derivedSize, derived);
    ready_ = std::memcmp(derived + 2 * keySize, verifier_, kVerifierSize) == 0;
    if (ready_) {
        // A later successful check replaces any earlier keys.
        keys_ = std::make_unique<TKeys>();
        CipherOf(strength_).set_encrypt_key(&keys_->cipher, derived);
        hmac_sha1_set_key(&keys_->hmac, keySize, derived + keySize);
        stream_.assign(kStreamBytes, 0);
        counterBlocks_.assign(kStreamBytes, 0);
        // Marks the key stream as used up, so the first TakeEncrypted refills it from counter 1.
        streamAt_ = stream_.size();
    }
    // Wiped on success and on failure alike.
    Wipe(derived, sizeof derived);
    return ready_;
}

int32_t TAbAesDecryptStream::Read(void* buffer, int32_t count)
{
    BX_ASSERT(ready_, "TAbAesDecryptStream.Read: the password has not been checked");
    // A negative count becomes 0, and reads stop at dataLeft_. The 10-byte code after the data is
    // therefore never returned as plain data.
    const auto want = static_cast<int32_t>(std::min<uint64_t>(dataLeft_, static_cast<uint64_t>(std::max(count, 0))));
    if (want == 0)
        return 0;
    const int32_t got = packed_.Read(buffer, want);
    // A short or failed read of the packed stream ends the data here, with nothing decrypted.
    if (got <= 0)
        return 0;
    TakeEncrypted(static_cast<uint8_t*>(buffer), static_cast<size_t>(got));
    position_ += got;
    return got;
}

int32_t TAbAesDecryptStream::Write(const void*, int32_t)
{
    BX_ASSERT(false, "TAbAesDecryptStream.Write: the stream is read-only");
    return 0;
}

int64_t TAbAesDecryptStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : Size();
    // Only the count moves; the packed stream and key stream stay where they are. Position 100
    // with Seek(-4, soCurrent) gives 96.
    position_ = base + offset;
    return position_;
}

void TAbAesDecryptStream::TakeEncrypted(uint8_t* data, size_t count)
{
    // The code covers the encrypted bytes, so they are hashed before the XOR turns them into plain
    // text.
    hmac_sha1_update(&keys_->hmac, count, data);
    dataLeft_ -= count;
    while (count > 0) {
        if (streamAt_ == stream_.size())
            RefillKeyStream();
        // At most the rest of the current batch, so a read spanning two batches refills in
        // between.
        const size_t step = std::min(count, stream_.size() - streamAt_);
        const uint8_t* key = stream_.data() + streamAt_;
        size_t i = 0;
        // XORs 8 bytes at a time through memcpy, which needs no alignment; the loop below handles
        // the 0 to 7 bytes left.
        for (; i + 8 <= step; i += 8) {
            uint64_t a;
            uint64_t b;
            std::memcpy(&a, data + i, 8);
            std::memcpy(&b, key + i, 8);
            a ^= b;
            std::memcpy(data + i, &a, 8);
        }
        for (; i < step; ++i)
            data[i] ^= key[i];
        data += step;
        count -= step;
        streamAt_ += step;
    }
}

// The counter is 16 bytes, little-endian; 64 bits of it never run out, so the high half of each
// block stays 0 and only the low half is written. The count is kept in a local: stores through
// the byte buffer would otherwise reload it for every block.
void TAbAesDecryptStream::RefillKeyStream()
{
    uint8_t* blocks = counterBlocks_.data();
    uint64_t counter = counter_;
    // The first refill writes 1 to 4096 into the low 8 bytes of each block, leaving counter_ at
    // 4096. The high halves stay 0 because assign zeroed them and nothing writes them.
    for (size_t at = 0; at < counterBlocks_.size(); at += kBlockSize)
        StoreLe64(blocks + at, ++counter);
    counter_ = counter;
    // The whole batch is encrypted in one call, in place into stream_.
    CipherOf(strength_).encrypt(&keys_->cipher, stream_.size(), stream_.data(), blocks);
    streamAt_ = 0;
}

void TAbAesDecryptStream::Authenticate()
{
    BX_ASSERT(ready_, "TAbAesDecryptStream.Authenticate: the password has not been checked");
    uint8_t rest[4096];
    // Bytes the decoder never read are hashed without being decrypted; they are still part of what
    // the code covers.
    while (dataLeft_ > 0) {
        const auto step = static_cast<int32_t>(std::min<uint64_t>(dataLeft_, sizeof rest));
        packed_.ReadBuffer(rest, step);
        hmac_sha1_update(&keys_->hmac, static_cast<size_t>(step), rest);
        dataLeft_ -= static_cast<uint64_t>(step);
    }
    uint8_t stored[kCodeSize];
    packed_.ReadBuffer(stored, sizeof stored);
    uint8_t digest[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&keys_->hmac, sizeof digest, digest);
    // Compares the first 10 of the 20 digest bytes in constant time.
    const bool same = memeql_sec(digest, stored, kCodeSize) != 0;
    // The keys are dropped and reading is disabled before any raise, so key material is wiped on
    // both outcomes.
    keys_.reset();
    ready_ = false;
    if (!same)
        RaiseAuthenticationFailed();
}
