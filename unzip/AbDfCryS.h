// A read-only stream that decrypts a traditionally encrypted ZIP entry while it is read. The header
// must be verified first; a failed check steps the underlying stream back over the 12 header bytes
// so that an attempt with another passphrase reads them again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Streams.h"
#include "unzip/AbZipCry.h"

class TAbDfDecryptStream : public TStream {
public:
    TAbDfDecryptStream(TStream* stream, uint32_t checkValue, const std::string& passphrase);

    bool CheckHeader();
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Forwarded unchanged; the keys do not follow, so only reading on from the header is meaningful.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    uint32_t checkValue_;
    std::unique_ptr<TAbZipDecryptEngine> engine_;
    std::string passphrase_;
    bool ready_ = false;
    TStream* stream_;
};
