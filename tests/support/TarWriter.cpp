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
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    std::memcpy(&block[offset], text, width - 1);
}

void PutText(std::string& block, size_t offset, size_t width, const std::string& text)
{
    std::memcpy(&block[offset], text.data(), std::min(width, text.size()));
}

void PutLe32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string GzipHeader(const GzipSpec& spec)
{
    uint8_t flags = 0;
    if (spec.headerCrc)
        flags |= 0x02;
    if (spec.extra)
        flags |= 0x04;
    if (spec.name)
        flags |= 0x08;
    if (spec.comment)
        flags |= 0x10;
    std::string out = {'\x1f', '\x8b', '\x08', static_cast<char>(flags)};
    PutLe32(out, spec.mtime);
    out += '\x00';
    out += '\x03';
    if (spec.extra) {
        out += static_cast<char>(spec.extra->size() & 0xFF);
        out += static_cast<char>(spec.extra->size() >> 8);
        out += *spec.extra;
    }
    if (spec.name)
        out += *spec.name + '\0';
    if (spec.comment)
        out += *spec.comment + '\0';
    if (spec.headerCrc) {
        const uint32_t crc = ZlibCrc32(Bytes(out.begin(), out.end()));
        out += static_cast<char>(crc & 0xFF);
        out += static_cast<char>((crc >> 8) & 0xFF);
    }
    return out;
}

}  // namespace

std::string TarHeader(const TarFile& spec)
{
    std::string block(512, '\0');
    PutText(block, 0, 100, spec.name);
    PutOctal(block, 100, 8, spec.mode);
    PutOctal(block, 108, 8, 0);
    PutOctal(block, 116, 8, 0);
    PutOctal(block, 124, 12, static_cast<uint64_t>(spec.size.value_or(static_cast<int64_t>(spec.data.size()))));
    PutOctal(block, 136, 12, static_cast<uint64_t>(spec.mtime));
    block[156] = spec.type;
    PutText(block, 157, 100, spec.linkname);
    if (spec.magic == TarMagic::Gnu)
        std::memcpy(&block[257], "ustar  \0", 8);
    else if (spec.magic == TarMagic::Posix)
        std::memcpy(&block[257], "ustar\0" "00", 8);
    PutText(block, 345, 155, spec.prefix);
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (char c : block)
        sum += static_cast<uint8_t>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(&block[148], text, 7);  // six digits and a zero byte; the last byte stays a space
    return block;
}

std::string TarEntry(const TarFile& spec)
{
    std::string out = TarHeader(spec) + spec.data;
    out.append((512 - spec.data.size() % 512) % 512, '\0');
    return out;
}

std::string TarEnd() { return std::string(1024, '\0'); }

std::string PaxRecord(const std::string& key, const std::string& value)
{
    const std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

std::string GzipMember(const GzipSpec& spec)
{
    const Bytes data(spec.data.begin(), spec.data.end());
    const Bytes deflated = ZlibDeflateRaw(data, 6);
    std::string out = GzipHeader(spec);
    out.append(deflated.begin(), deflated.end());
    PutLe32(out, spec.crc.value_or(ZlibCrc32(data)));
    PutLe32(out, spec.size.value_or(static_cast<uint32_t>(spec.data.size())));
    return out;
}
