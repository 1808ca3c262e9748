// Traditional PKWARE decryption (ZIP application note, "Traditional PKWARE Decryption"): a stream
// cipher of three 32-bit keys driven by the CRC-32 table, with a 12-byte encryption header in front
// of an entry's data whose last byte (or last two bytes) must match the entry's check value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Object.h"
#include "platform/Streams.h"
#include "unzip/AbZipPwd.h"

// The encryption header in front of an encrypted entry's data.
inline constexpr int32_t kZipEncryptionHeaderSize = 12;

// Asks for another password: the handler replaces NewPassword.
using TAbNeedPasswordEvent = std::function<void(TObject* Sender, std::string& NewPassword)>;

// The cipher state and its steps.
struct TAbZipKeys {
    uint32_t key0 = 0x12345678;
    uint32_t key1 = 0x23456789;
    uint32_t key2 = 0x34567890;

    // Starts from the fixed keys and feeds the password's bytes, as stored, in order.
    void InitKeys(const std::string& password);
    void UpdateKeys(uint8_t plain);
    uint8_t DecryptByte() const;
    // One cipher byte to its plain byte; the keys advance with the plain byte.
    uint8_t Decrypt(uint8_t cipher)
    {
        const uint8_t plain = cipher ^ DecryptByte();
        UpdateKeys(plain);
        return plain;
    }
};

// Decrypts `count` bytes in place, continuing from `keys` and leaving them after the last byte.
// The keys live in registers for the whole run.
void ZipDecryptBuffer(TAbZipKeys& keys, uint8_t* data, size_t count);

// The decrypting side of the legacy decompression helper: checks the header itself, asking for
// other passwords through its event, then decrypts the helper's input blocks in place.
class TAbZDecoder : public TObject {
public:
    TAbZDecoder(const std::string& password, bool checkByteOnly, uint32_t checkValue, TStream* archiveStream);

    // True when a password's header matched; after the last failed attempt EAbZipInvalidPassword.
    // Attempts are counted by the password rules (the legacy ones unless set otherwise), and each
    // failed one asks through NeedPassword. On success the archive stream stands right behind the
    // header.
    bool CheckHeader();
    void DecryptBuffer(void* buffer, int32_t count);
    virtual void NeedPassword(std::string& password);

    const TAbNeedPasswordEvent& OnNeedPassword() const { return onNeedPassword_; }
    void SetOnNeedPassword(TAbNeedPasswordEvent value) { onNeedPassword_ = std::move(value); }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value) { password_ = value; }
    uint8_t Attempts() const { return attempts_; }
    void SetAttempts(uint8_t value) { attempts_ = value; }
    void SetPasswordRules(const TAbPasswordRules& value) { rules_ = value; }
    bool CheckByteOnly() const { return checkByteOnly_; }
    const uint8_t* Header() const { return header_; }

private:
    TAbZipKeys keys_;
    uint8_t header_[kZipEncryptionHeaderSize] = {};
    uint32_t checkValue_;
    bool checkByteOnly_;
    TAbNeedPasswordEvent onNeedPassword_;
    std::string password_;
    uint8_t attempts_ = 3;
    TAbPasswordRules rules_ = kLegacyPasswordRules;
    TStream* archiveStream_;
};

// An encrypted entry's data read through a TAbZDecoder whose header check succeeded: every block
// read is decrypted in place, the keys running on over the entry.
class TAbZDecoderStream : public TStream {
public:
    TAbZDecoderStream(TStream& source, TAbZDecoder& decoder) : source_(source), decoder_(decoder) {}

    int32_t Read(void* buffer, int32_t count) override;
    // Read-only: writes nothing.
    int32_t Write(const void* buffer, int32_t count) override;
    // Forwarded unchanged; the keys do not follow, so only reading on is meaningful.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return source_.Seek(offset, origin); }

private:
    TStream& source_;
    TAbZDecoder& decoder_;
};

// The decrypting engine under TAbDfDecryptStream.
class TAbZipDecryptEngine {
public:
    // Decrypts a copy of the 12 header bytes; true when the last one equals the check value's top
    // byte. The keys then stand where the data begins.
    bool VerifyHeader(const uint8_t* header, const std::string& passphrase, uint32_t checkValue);
    void Decode(void* buffer, int32_t count);
    bool Ready() const { return ready_; }

private:
    bool ready_ = false;
    TAbZipKeys keys_;
};
