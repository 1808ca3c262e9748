// A memory stream that counts the reads it is asked for.
#pragma once

#include "platform/Streams.h"

class CountingStream : public TMemoryStream {
public:
    int32_t Read(void* buffer, int32_t count) override
    {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int reads = 0;
};
