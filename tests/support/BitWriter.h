// Builds compressed test data bit by bit, least significant bit first, as the legacy decoders read
// it.
#pragma once

#include <cstdint>
#include <string>

class BitWriter {
public:
    // Appends the low `count` bits of `value`, lowest first.
    BitWriter& Put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used_ == 0)
                bytes_.push_back('\0');
            if ((value >> i) & 1u)
                bytes_.back() = static_cast<char>(static_cast<uint8_t>(bytes_.back()) | (1u << used_));
            used_ = (used_ + 1) % 8;
        }
        return *this;
    }
    // The bytes so far; a partial last byte is padded with zero bits.
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    int used_ = 0;  // bits used in the last byte
};
