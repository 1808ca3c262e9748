// Stream abstraction of the host: read, write, seek from the beginning, the current position or
// the end, and the file and memory streams built on it. The engine's own streams derive from
// TStream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Object.h"

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:

    // Reads up to `count` bytes; returns how many were read (0 at the end).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes up to `count` bytes; returns how many were written.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Moves the position; returns the new position from the beginning.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t Position();
    virtual void SetPosition(int64_t position);
    virtual int64_t Size();
    virtual void SetSize(int64_t size);

    // Read/Write that raise EReadError/EWriteError unless exactly `count` bytes move.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies `count` bytes from `source`; a count of 0 copies the whole source from its start.
    // Returns the number of bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);

    // Writes `count` zero bytes. A stream that can leave a hole instead (a regular file) does, so
    // a sparse file's holes take no space.
    virtual void WriteZeros(int64_t count);

    // Copies made by the kernel, without the bytes passing through a buffer here (a stored file
    // in a tar, which needs no check sum). FileRangeAt: where this stream is a plain view of a
    // regular file, that file's descriptor and the offset in it of `position`. CopyFileRange:
    // copies up to `count` bytes of the file `fd` from `offset` to this stream's position, moving
    // it on; returns how many bytes it copied, 0 where it cannot (the caller then copies through a
    // buffer, which also reports what stopped a short copy).
    virtual bool FileRangeAt(int64_t position, int& fd, int64_t& offset);
    virtual int64_t CopyFileRange(int fd, int64_t offset, int64_t count);
};

// The system's error code of the last file write that failed, taken once (0 when none failed since
// it was last taken): the streams between a decoder and its file only see a short count, and the
// report of the failure names the system's reason ("No space left on device").
int TakeFileWriteError();

// File open modes of the host: access in the low two bits, sharing flags (ignored here) above.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFFFF,
};

// A stream over an open file. Raises EFCreateError/EFOpenError with the system's reason.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint16_t mode);
    // Takes over `fd`, a regular file just created, open for reading and writing at position 0.
    TFileStream(int fd, const std::string& fileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;
    // In a regular file: moves on, growing the file when the hole reaches past its end.
    void WriteZeros(int64_t count) override;
    // Regular files only.
    bool FileRangeAt(int64_t position, int& fd, int64_t& offset) override;
    int64_t CopyFileRange(int fd, int64_t offset, int64_t count) override;

    const std::string& FileName() const { return fileName_; }
    // The descriptor is for calls that do not move the file position (times, attributes): the
    // stream keeps the position itself.
    int Handle() const { return fd_; }

private:
    std::string fileName_;
    int fd_ = -1;
    // The descriptor's file position, kept here so that asking for it (as every Seek of the
    // archive's stream does) costs no system call. Only this stream moves the descriptor. Kept
    // for regular files only: pipes and devices have positions of their own making.
    bool regular_ = false;
    int64_t position_ = 0;
    // A regular file opened only for reading is read through a window: the loaders and the
    // extraction read a ZIP entry's header, name and data in three small reads, and most seeks
    // land in what was just read. Reads then take their bytes at the stream's position (pread),
    // so the descriptor's own position plays no part; a read at least as large as the window goes
    // straight to the file.
    static constexpr int32_t kReadWindow = 64 * 1024;
    bool readAhead_ = false;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    int32_t windowLength_ = 0;
    int32_t ReadAhead(void* buffer, int32_t count);
};

// A growable stream held in memory.
class TMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t size) override;

    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const std::vector<uint8_t>& Data() const { return data_; }
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};
