// Entry names as a ZIP central record carries them: byte 0 is the host ("version made by" high
// byte), byte 1's low bit the UTF-8 flag, bytes 2 and 3 the name's length (little-endian, cut to
// what is there); the name follows, and the rest is the record's extra field (Unicode Path blocks
// and others). The record is read as the archive reads it.
//
// Checked: the UTF-8 test against a plain decoder written here from the definition (code point
// by code point); code page 850 text always comes out as valid UTF-8 of one code point per byte;
// a name never holds a zero byte; and the rules' order: a name that is not the stored bytes is
// either the Unicode Path field's (valid UTF-8) or the code page 850 reading of them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzArchiveFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr size_t kSettingBytes = 4;

// `bytes` (at most 4) little-endian bytes of `value`.
void Put(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string CentralRecord(uint8_t host, uint16_t flags, const std::string& name, const std::string& extra)
{
    std::string record = "PK\x01\x02";
    Put(record, static_cast<uint32_t>(host) << 8 | 20, 2);
    Put(record, 20, 2);  // version needed
    Put(record, flags, 2);
    Put(record, 0, 2);   // method
    Put(record, 0, 4);   // time and date
    Put(record, 0, 4);   // CRC-32
    Put(record, 0, 4);   // packed size
    Put(record, 0, 4);   // full size
    Put(record, static_cast<uint32_t>(name.size()), 2);
    Put(record, static_cast<uint32_t>(extra.size()), 2);
    Put(record, 0, 2);   // comment length
    Put(record, 0, 2);   // disk
    Put(record, 0, 2);   // internal attributes
    Put(record, 0, 4);   // external attributes
    Put(record, 0, 4);   // local header offset
    return record + name + extra;
}

// UTF-8 by its definition: each sequence's length from its lead byte, continuation bytes
// 10xxxxxx, and the code point neither overlong for its length, nor a surrogate, nor past U+10FFFF.
bool PlainUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<uint8_t>(s[i]);
        int length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(length) > s.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto b = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(length);
    }
    return true;
}

size_t CodePoints(std::string_view utf8)
{
    size_t n = 0;
    for (const char c : utf8)
        n += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (PlainUtf8(input) != IsValidUtf8(input))
        std::abort();
    const std::string converted = Cp850ToUtf8(input);
    if (!IsValidUtf8(converted) || CodePoints(converted) != input.size())
        std::abort();

    if (size < kSettingBytes)
        return 0;
    const uint8_t host = data[0];
    const uint16_t flags = (data[1] & 1) != 0 ? AbUtf8NamesFlag : 0;
    const size_t rest = size - kSettingBytes;
    const size_t nameLength = std::min<size_t>(data[2] | size_t{data[3]} << 8, rest);
    const std::string name(input.substr(kSettingBytes, nameLength));
    std::string extra(input.substr(kSettingBytes + nameLength));
    if (extra.size() > 0xFFFF)
        extra.resize(0xFFFF);

    const std::string record = CentralRecord(host, flags, name, extra);
    TMemoryStream stream;
    stream.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
    stream.SetPosition(0);
    TAbZipItem item;
    fuzz::AnyEngineException([&] { item.ReadEntry(stream); });
    const std::string entryName = item.EntryName();
    if (entryName.find('\0') != std::string::npos)
        std::abort();
    const std::string stored = name.substr(0, name.find('\0'));
    // Not the stored bytes: then the Unicode Path field's name (UTF-8 by then) or code page 850.
    if (entryName != stored && !IsValidUtf8(entryName))
        std::abort();
    return 0;
}
