/*
 * Slow reference versions of checksum, decryption and DOS time conversion, each computed by the
 * textbook formula so tests can hold the fast engine paths against them.
 */
#include "support/References.h"

#include <ctime>

uint32_t CrcUpdateBlockReference(uint32_t crc, const void* buffer, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
    }
    return crc;
}

void Adler32UpdateReference(uint32_t& adler, const void* buffer, int32_t count)
{
    constexpr uint32_t kBase = 65521;
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    for (int32_t i = 0; i < count; ++i) {
        // Reducing modulo 65521 after each byte keeps both sums small; e.g. adler 1 and byte 97
        // give a = 98, b = 98, result 0x00620062.
        a = (a + p[i]) % kBase;
        b = (b + a) % kBase;
    }
    adler = a | (b << 16);
}

void ZipDecryptBufferReference(TAbZipKeys& keys, uint8_t* data, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        data[i] = keys.Decrypt(data[i]);
}

int64_t DosStampToPosixTimeReference(int32_t dosStamp)
{
    const auto date = static_cast<uint16_t>(static_cast<uint32_t>(dosStamp) >> 16);
    const auto time = static_cast<uint16_t>(static_cast<uint32_t>(dosStamp) & 0xFFFF);
    struct tm t {};
    // DOS years count from 1980 and tm_year from 1900; e.g. date 0x5A21 gives 45, so 2025, month 1
    // (stored 1-based, hence the -1 below), day 1.
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return -1;
    return static_cast<int64_t>(::mktime(&t));
}
