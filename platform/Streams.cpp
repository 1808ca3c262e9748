/*
 * Gives TStream its derived operations in terms of its three virtual calls, and implements the
 * memory stream. Position and Size are answered through Seek, and Size returns to where it
 * started. ReadBuffer, WriteBuffer, CopyFrom and WriteZeros loop over Read and Write in steps that
 * fit the int32 counts. TMemoryStream keeps its bytes in a vector with a position that Seek sets
 * without any check.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

int64_t TStream::Position() { return Seek(0, soCurrent); }

void TStream::SetPosition(int64_t position) { Seek(position, soBeginning); }

int64_t TStream::Size()
{
    const int64_t here = Seek(0, soCurrent);
    const int64_t end = Seek(0, soEnd);
    Seek(here, soBeginning);
    return end;
}

// The base class cannot resize, so SetSize does nothing, and FileRangeAt and CopyFileRange report
// that no kernel copy is possible.
void TStream::SetSize(int64_t) {}

bool TStream::FileRangeAt(int64_t, int&, int64_t&) { return false; }

int64_t TStream::CopyFileRange(int, int64_t, int64_t) { return 0; }

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        const int32_t got = Read(out, step);
        // A short read, the end of the stream included, raises; a count above INT32_MAX is split
        // into steps of at most that size.
        if (got != step)
            Raise(EReadError(SReadError));
        out += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        const int32_t put = Write(in, step);
        // The error carries the system code of the failed file write, taken here so that it is
        // reported once.
        if (put != step)
            Raise(EWriteError(SWriteError, TakeFileWriteError()));
        in += put;
        count -= put;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // A count of 0 means the whole source: it is rewound and its size taken, so an empty source
    // copies nothing and returns 0.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    constexpr int32_t kChunk = 1 << 16;
    // The buffer is as large as the count but at most 64 KiB, and one byte for an empty source.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kChunk)));
    while (count > 0) {
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
        source.ReadBuffer(buffer.data(), step);
        WriteBuffer(buffer.data(), step);
        count -= step;
    }
    return total;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count)
{
    if (count <= 0 || position_ >= Size())
        return 0;
    const int64_t n = std::min<int64_t>(count, Size() - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0 || position_ < 0)
        return 0;
    const int64_t end = position_ + count;
    // Writing past the end grows the vector, and resize zero-fills any gap: writing 2 bytes at
    // position 10 of a 4-byte stream gives size 12, with bytes 4 to 9 zero.
    if (end > Size())
        data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case soBeginning: position_ = offset; break;
    case soCurrent: position_ += offset; break;
    case soEnd: position_ = Size() + offset; break;
    }
    return position_;
}

void TMemoryStream::SetSize(int64_t size)
{
    // A negative size empties the stream, and a position past the new end is pulled back to it.
    data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    position_ = std::min(position_, Size());
}

void TMemoryStream::Clear()
{
    data_.clear();
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const int64_t size = file.Size();
    data_.resize(static_cast<size_t>(size));
    file.ReadBuffer(data_.data(), size);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(data_.data(), Size());
}

void TStream::WriteZeros(int64_t count)
{
    static const uint8_t zeros[16384] = {};
    while (count > 0) {
        // Each step writes at most the 16 KiB of the shared zero block.
        const auto step = static_cast<int32_t>(std::min<int64_t>(count, sizeof zeros));
        WriteBuffer(zeros, step);
        count -= step;
    }
}
