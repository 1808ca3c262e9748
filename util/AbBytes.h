// Little-endian numbers in byte buffers: how the fields of archive records and the words of the
// fast loops are read, on any host.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Where a field of a fixed record layout lies: its offset and width in bytes.
struct TAbRecordField {
    int Offset;
    int Width;
};
// Where the byte after the field lies.
constexpr int EndOf(TAbRecordField field) { return field.Offset + field.Width; }

// `v` with its bytes in the other order on a big-endian host; as it is on a little-endian one.
template <class T>
constexpr T SwappedOnBigEndian(T v)
{
    static_assert(std::is_unsigned_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
    if constexpr (std::endian::native == std::endian::little)
        return v;
    else if constexpr (sizeof(T) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// The bytes are copied whatever their alignment (no aliasing or alignment assumptions); each load
// compiles to one load instruction, plus a byte swap on a big-endian host.
template <class T>
inline T LoadLe(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return SwappedOnBigEndian(v);
}

inline uint16_t LoadLe16(const uint8_t* p) { return LoadLe<uint16_t>(p); }
inline uint32_t LoadLe32(const uint8_t* p) { return LoadLe<uint32_t>(p); }
inline uint64_t LoadLe64(const uint8_t* p) { return LoadLe<uint64_t>(p); }

template <class T>
inline void StoreLe(uint8_t* p, T v)
{
    v = SwappedOnBigEndian(v);
    std::memcpy(p, &v, sizeof v);
}

inline void StoreLe32(uint8_t* p, uint32_t v) { StoreLe(p, v); }
inline void StoreLe64(uint8_t* p, uint64_t v) { StoreLe(p, v); }
