// Small writers for tar and gzip files built inside tests: headers with chosen fields (checksums
// computed), entries padded to whole blocks, and gzip members with chosen header parts and
// trailers (the deflate data made by zlib).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

enum class TarMagic { Gnu, Posix, None };

// The fields of one tar header; each setter returns the entry for chaining.
struct TarFile {
    explicit TarFile(std::string name_, std::string data_ = std::string()) : name(std::move(name_)), data(std::move(data_))
    {
    }
    TarFile& Type(char v) { type = v; return *this; }
    TarFile& Size(int64_t v) { size = v; return *this; }
    TarFile& SizeField(std::string v) { sizeField = std::move(v); return *this; }
    TarFile& Mode(uint32_t v) { mode = v; return *this; }
    TarFile& Mtime(int64_t v) { mtime = v; return *this; }
    TarFile& Magic(TarMagic v) { magic = v; return *this; }
    TarFile& Prefix(std::string v) { prefix = std::move(v); return *this; }
    TarFile& Linkname(std::string v) { linkname = std::move(v); return *this; }

    std::string name;
    std::string data;
    char type = '0';
    // The size field; the data's size unless set.
    std::optional<int64_t> size;
    // The 12 bytes of the size field as they stand (base-256 forms), in place of the octal size.
    std::optional<std::string> sizeField;
    uint32_t mode = 0644;
    int64_t mtime = 1577836798;  // 2019-12-31 23:59:58
    TarMagic magic = TarMagic::Gnu;
    std::string prefix;  // written at offset 345 (meaningful with the POSIX magic)
    std::string linkname;
};

// The 512-byte header block; the checksum covers all 512 bytes, as tar writers compute it.
std::string TarHeader(const TarFile& entry);
// Header, data and zero padding to a multiple of 512.
std::string TarEntry(const TarFile& entry);
// The two zero blocks that end an archive.
std::string TarEnd();
// A pax extended header record "<length> <key>=<value>\n".
std::string PaxRecord(const std::string& key, const std::string& value);

// The parts of one gzip member; each setter returns the entry for chaining.
struct GzipEntry {
    explicit GzipEntry(std::string data_) : data(std::move(data_)) {}
    GzipEntry& Name(std::string v) { name = std::move(v); return *this; }
    GzipEntry& Comment(std::string v) { comment = std::move(v); return *this; }
    GzipEntry& Extra(std::string v) { extra = std::move(v); return *this; }
    GzipEntry& HeaderCrc(bool v) { headerCrc = v; return *this; }
    GzipEntry& Mtime(uint32_t v) { mtime = v; return *this; }
    GzipEntry& Crc(uint32_t v) { crc = v; return *this; }
    GzipEntry& Size(uint32_t v) { size = v; return *this; }

    std::string data;
    std::optional<std::string> name;
    std::optional<std::string> comment;
    std::optional<std::string> extra;
    bool headerCrc = false;
    uint32_t mtime = 1276605044;
    // Trailer values; the data's CRC-32 and size unless set.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> size;
};

std::string GzipMember(const GzipEntry& entry);
