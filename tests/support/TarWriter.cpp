/*
 * Assembles tar headers field by field in a zero-filled 512-byte block, pads entries to whole
 * blocks and wraps data in gzip members. The checksum is computed last, over the finished block.
 * GzipMember joins the RFC 1952 header, zlib's raw deflate output and the little-endian trailer.
 */
#include "support/TarWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/DeflateSupport.h"

namespace {

// Octal digits filling all but the field's last byte, which stays a zero byte (GNU's layout).
void PutOctal(std::string& block, size_t offset, size_t width, uint64_t value)
{
    char text[32];
    // For mode 0644 and width 8 this gives "0000644"; the eighth byte keeps the block's zero.
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    std::memcpy(&block[offset], text, width - 1);
}

void PutText(std::string& block, size_t offset, size_t width, const std::string& text)
{
    // Text longer than the field is cut at its width; shorter text leaves zero bytes after it.
    std::memcpy(&block[offset], text.data(), std::min(width, text.size()));
}

void PutLe32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string GzipHeader(const GzipEntry& entry)
{
    uint8_t flags = 0;
    if (entry.headerCrc)
        flags |= 0x02;
    if (entry.extra)
        flags |= 0x04;
    if (entry.name)
        flags |= 0x08;
    if (entry.comment)
        flags |= 0x10;
    // Magic bytes, method 8 (deflate) and the flag bits set above; the optional parts follow in
    // the order the flags define.
    std::string out = {'\x1f', '\x8b', '\x08', static_cast<char>(flags)};
    PutLe32(out, entry.mtime);
    out += '\x00';
    out += '\x03';
    if (entry.extra) {
        out += static_cast<char>(entry.extra->size() & 0xFF);
        out += static_cast<char>(entry.extra->size() >> 8);
        out += *entry.extra;
    }
    if (entry.name)
        out += *entry.name + '\0';
    if (entry.comment)
        out += *entry.comment + '\0';
    // The header CRC is the low 16 bits of the CRC-32 over every header byte written so far.
    if (entry.headerCrc) {
        const uint32_t crc = ZlibCrc32(Bytes(out.begin(), out.end()));
        out += static_cast<char>(crc & 0xFF);
        out += static_cast<char>((crc >> 8) & 0xFF);
    }
    return out;
}

}  // namespace

std::string TarHeader(const TarFile& entry)
{
    std::string block(512, '\0');
    PutText(block, 0, 100, entry.name);
    PutOctal(block, 100, 8, entry.mode);
    PutOctal(block, 108, 8, 0);
    PutOctal(block, 116, 8, 0);
    PutOctal(block, 124, 12, static_cast<uint64_t>(entry.size.value_or(static_cast<int64_t>(entry.data.size()))));
    if (entry.sizeField)
        block.replace(124, 12, entry.sizeField->substr(0, 12));
    PutOctal(block, 136, 12, static_cast<uint64_t>(entry.mtime));
    block[156] = entry.type;
    PutText(block, 157, 100, entry.linkname);
    if (entry.magic == TarMagic::Gnu)
        std::memcpy(&block[257], "ustar  \0", 8);
    else if (entry.magic == TarMagic::Posix)
        std::memcpy(&block[257], "ustar\0" "00", 8);
    PutText(block, 345, 155, entry.prefix);
    // While summing, the checksum field counts as eight spaces, as readers assume when they verify
    // it.
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (char c : block)
        sum += static_cast<uint8_t>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(&block[148], text, 7);  // six digits and a zero byte; the last byte stays a space
    return block;
}

std::string TarEntry(const TarFile& entry)
{
    std::string out = TarHeader(entry) + entry.data;
    // Pads to the next block: 700 data bytes leave 188 in the last block, so 324 zeros follow; a
    // multiple of 512 gets none.
    out.append((512 - entry.data.size() % 512) % 512, '\0');
    return out;
}

std::string TarEnd() { return std::string(1024, '\0'); }

std::string PaxRecord(const std::string& key, const std::string& value)
{
    const std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    // The length counts its own digits, so it grows until stable: body " path=a\n" (8 bytes)
    // settles at 9, giving "9 path=a\n".
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

std::string GzipMember(const GzipEntry& entry)
{
    const Bytes data(entry.data.begin(), entry.data.end());
    const Bytes deflated = ZlibDeflateRaw(data, 6);
    std::string out = GzipHeader(entry);
    out.append(deflated.begin(), deflated.end());
    // Overridden CRC or size values let tests build members whose trailer disagrees with the data.
    PutLe32(out, entry.crc.value_or(ZlibCrc32(data)));
    PutLe32(out, entry.size.value_or(static_cast<uint32_t>(entry.data.size())));
    return out;
}
