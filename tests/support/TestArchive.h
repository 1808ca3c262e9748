// A test-only archive format: entries and their data are given in memory, so the archive base's
// loop, events and output paths can be driven without any real format. The archive file itself
// only has to exist (the base opens it as its stream); its bytes are never interpreted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/AbArcTyp.h"

struct TestEntry {
    TestEntry(std::string name, std::string data, std::function<void()> fail = {})
        : Name(std::move(name)), Data(std::move(data)), Fail(std::move(fail))
    {
    }

    std::string Name;
    std::string Data;
    // Raised after the first chunk of data has been written, when set.
    std::function<void()> Fail;
    uint16_t DosDate = 0x5A21;  // 1 January 2025
    uint16_t DosTime = 0x6000;  // 12:00:00
};

class TTestItem : public TAbArchiveItem {
public:
    std::string Data;
    std::function<void()> Fail;
};

class TTestArchive : public TAbArchive {
public:
    // Bytes written per chunk; every chunk is followed by an entry progress report.
    static constexpr size_t kChunk = 4;

    TTestArchive(const std::string& fileName, std::vector<TestEntry> entries, uint16_t mode = fmOpenRead | fmShareDenyNone);

    using TAbArchive::BeginBusy;
    using TAbArchive::EndBusy;
    using TAbArchive::ExchangeStream;
    using TAbArchive::RequireUsable;

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& FileName) override;
    // Writes the entry the way every format does: PrepareOutputPath, create, fill, and on any
    // exception delete the partly written file (stInvalid first for EAbUserAbort).
    void UnpackToFile(int Index, const std::string& NewName) override;
    void UnpackToStream(int Index, TStream* Stream) override;
    void VerifyEntry(int Index) override;

    // When set, ReadDirectory adds the entries given so far and then raises this.
    std::function<void()> FailLoading;

protected:
    void ReadDirectory() override;

private:
    std::vector<TestEntry> given_;
};
