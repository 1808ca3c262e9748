// WinZip AES encrypted entries (method 99). The entry's packed data is a salt, a 2-byte password
// verifier, the encrypted data and a 10-byte authentication code. The password derives, by
// PBKDF2-HMAC-SHA1 over the salt with 1000 iterations, the AES key, the HMAC-SHA1 key and the
// verifier; the data is AES in counter mode with a little-endian block counter starting at 1, and
// the code is the first 10 bytes of the HMAC-SHA1 of the encrypted data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

// Method 99 says the entry is AES encrypted; the method its data was compressed with is in the
// entry's AES extra field.
inline constexpr uint8_t kZipAesMethod = 99;
// The AES extra field: vendor version (2 bytes), vendor ID "AE", key strength (1 byte) and the
// actual compression method (2 bytes).
inline constexpr uint16_t kZipAesExtraId = 0x9901;
inline constexpr size_t kZipAesExtraSize = 7;

// AE-1 entries keep the CRC-32 of the data; AE-2 entries store 0 there and rely on the code alone.
enum class TAbAesVendorVersion : uint8_t { AE1 = 1, AE2 = 2 };

struct TAbZipAesField {
    TAbAesVendorVersion version = TAbAesVendorVersion::AE2;
    uint8_t strength = 0;  // 1, 2, 3: AES-128, -192, -256
    uint16_t actualMethod = 0;
};

// Reads the AES field of an extra field; false when there is none, or it is not one of the known
// vendor versions and strengths.
bool ReadZipAesField(const std::string& extra, TAbZipAesField& field);

// An entry of method 99 whose AES field is missing or names an unknown version, strength or
// method: EAbZipInvalidMethod, with the AES text and code.
[[noreturn]] void RaiseUnsupportedAes();
// The authentication code does not match the data, which is damaged or altered: EAbZipBadCRC with
// the authentication text and code, raised whether or not a failure handler is set, so the output
// is not kept.
[[noreturn]] void RaiseAuthenticationFailed();

// Bytes of the packed data that are not encrypted data: salt, verifier and code. 0 for an unknown
// strength.
uint64_t AesOverhead(uint8_t strength);

// A read-only stream of an AES entry's plain data, read from its packed data. A password is
// checked first; reads then decrypt the encrypted data, leaving the authentication code unread,
// and Authenticate compares it once the decoder is done.
class TAbAesDecryptStream : public TStream {
public:
    // `packed` ends at the entry's `packedSize` bytes, at least AesOverhead(strength) of them.
    TAbAesDecryptStream(TStream& packed, uint64_t packedSize, uint8_t strength);
    ~TAbAesDecryptStream() override;
    TAbAesDecryptStream(const TAbAesDecryptStream&) = delete;
    TAbAesDecryptStream& operator=(const TAbAesDecryptStream&) = delete;

    // True when `password` derives the entry's verifier; the keys are then set for reading. The
    // salt and verifier are read on the first check and kept for the next ones.
    bool CheckPassword(const std::string& password);
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Positions count plain bytes. A decoder stepping back over bytes it read ahead only moves the
    // count (every byte read was authenticated already); one stepping past the end overran.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Position() override { return position_; }
    int64_t Size() override { return static_cast<int64_t>(dataSize_); }

    // True when a decoder moved past the last plain byte (into padding of its own).
    bool Overrun() const { return position_ > static_cast<int64_t>(dataSize_); }
    // Reads the encrypted data the decoder left, then the code; raises (RaiseAuthenticationFailed) when
    // the code differs from the one the data gives.
    void Authenticate();

private:
    struct TKeys;
    void TakeEncrypted(uint8_t* data, size_t count);
    void RefillKeyStream();

    TStream& packed_;
    const uint8_t strength_;
    const uint64_t dataSize_;  // encrypted bytes
    uint64_t dataLeft_;        // encrypted bytes not yet read
    int64_t position_ = 0;
    bool headerRead_ = false;
    bool ready_ = false;
    std::vector<uint8_t> salt_;
    uint8_t verifier_[2] = {};
    std::unique_ptr<TKeys> keys_;
    uint64_t counter_ = 0;                // the last counter value encrypted into the key stream
    std::vector<uint8_t> counterBlocks_;  // the counter blocks the key stream was encrypted from
    std::vector<uint8_t> stream_;         // key stream of the next counter blocks
    size_t streamAt_ = 0;                 // bytes of `stream_` already used
};
