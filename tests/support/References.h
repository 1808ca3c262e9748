// Plain versions of the engine's fast loops, written the slow and obvious way: the oracles the
// fast paths are held to in the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unzip/AbZipCry.h"

// CRC-32 (the ZIP polynomial, reflected) bit by bit; `crc` is the running register, not inverted.
uint32_t CrcUpdateBlockReference(uint32_t crc, const void* buffer, size_t count);
// Adler-32 byte by byte, reducing after every run short enough not to overflow.
void Adler32UpdateReference(uint32_t& adler, const void* buffer, int32_t count);
// Traditional ZIP decryption one byte at a time through the keys' own step.
void ZipDecryptBufferReference(TAbZipKeys& keys, uint8_t* data, size_t count);
// The local time of a DOS stamp through mktime alone; -1 for fields no date or time has.
int64_t DosStampToPosixTimeReference(int32_t dosStamp);
