// Little-endian fields for building and patching archive bytes in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/AbBytes.h"

inline std::string U16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string U32(uint32_t v)
{
    return U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16));
}

inline uint16_t Get16(const std::string& bytes, size_t at)
{
    return LoadLe16(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}
inline uint32_t Get32(const std::string& bytes, size_t at)
{
    return LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

// `bytes` with `with` written over it from `offset` on.
inline std::string Patched(std::string bytes, size_t offset, const std::string& with)
{
    bytes.replace(offset, with.size(), with);
    return bytes;
}
