/*
 * Decrypts a traditionally encrypted ZIP entry while it is read. CheckHeader reads the 12-byte
 * header and lets the engine verify it against the passphrase and check value. Only after that
 * does Read decrypt, in place, what the underlying stream returns.
 */
#include "unzip/AbDfCryS.h"

#include "platform/Exceptions.h"

TAbDfDecryptStream::TAbDfDecryptStream(TStream* stream, uint32_t checkValue, const std::string& passphrase)
    : checkValue_(checkValue), engine_(std::make_unique<TAbZipDecryptEngine>()), passphrase_(passphrase), stream_(stream)
{
}

bool TAbDfDecryptStream::CheckHeader()
{
    uint8_t header[12];
    stream_->ReadBuffer(header, sizeof header);
    ready_ = engine_->VerifyHeader(header, passphrase_, checkValue_);
    if (!ready_)
        stream_->Seek(-static_cast<int64_t>(sizeof header), soCurrent);
    return ready_;
}

int32_t TAbDfDecryptStream::Read(void* buffer, int32_t count)
{
    BX_ASSERT(ready_, "TAbDfDecryptStream.Read: the stream header has not been verified");
    const int32_t got = stream_->Read(buffer, count);
    // Decodes exactly the bytes received, so the engine's keys advance only over data actually
    // read.
    engine_->Decode(buffer, got);
    return got;
}

int32_t TAbDfDecryptStream::Write(const void*, int32_t)
{
    BX_ASSERT(false, "TAbDfDecryptStream.Write: the stream is read-only");
    return 0;
}

int64_t TAbDfDecryptStream::Seek(int64_t offset, TSeekOrigin origin) { return stream_->Seek(offset, origin); }
