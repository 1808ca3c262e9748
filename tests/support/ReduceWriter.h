// Builds reduced (methods 2 to 5) test streams: the follower sets, then bytes coded against the
// set of the byte before them, as the encoder would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/BitWriter.h"

class ReduceWriter {
public:
    // Followers of each byte; empty sets by default. Call before Begin.
    std::vector<uint8_t>& Set(uint8_t byte) { return sets_[byte]; }

    // Writes the follower sets (255 down to 0); `countOverride` >= 0 replaces the count of set 255.
    ReduceWriter& Begin(int countOverride = -1)
    {
        for (int i = 255; i >= 0; --i) {
            const auto& set = sets_[static_cast<size_t>(i)];
            w_.Put(i == 255 && countOverride >= 0 ? static_cast<uint32_t>(countOverride)
                                                  : static_cast<uint32_t>(set.size()),
                   6);
            for (uint8_t b : set)
                w_.Put(b, 8);
        }
        return *this;
    }
    // Codes `b` after the previous byte: a follower by its index, otherwise a plain byte.
    ReduceWriter& Byte(uint8_t b)
    {
        const auto& set = sets_[last_];
        const auto it = std::find(set.begin(), set.end(), b);
        if (set.empty()) {
            w_.Put(b, 8);
        } else if (it != set.end()) {
            w_.Put(0, 1).Put(static_cast<uint32_t>(it - set.begin()), IndexBits(set.size()));
        } else {
            w_.Put(1, 1).Put(b, 8);
        }
        last_ = b;
        return *this;
    }
    // Codes a follower index directly (it may lie past the set's count).
    ReduceWriter& Index(uint32_t index, uint8_t decodesTo)
    {
        w_.Put(0, 1).Put(index, IndexBits(sets_[last_].size()));
        last_ = decodesTo;
        return *this;
    }
    ReduceWriter& Bytes(const std::string& s)
    {
        for (char c : s)
            Byte(static_cast<uint8_t>(c));
        return *this;
    }
    const std::string& Data() const { return w_.Bytes(); }

    static int IndexBits(size_t count)
    {
        int bits = 1;
        while ((size_t{1} << bits) < count)
            ++bits;
        return bits;
    }

private:
    std::vector<uint8_t> sets_[256];
    uint8_t last_ = 0;
    BitWriter w_;
};
