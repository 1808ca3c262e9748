/*
 * TTestArchive fills the archive base's item list from TestEntry values and writes their data back
 * in kChunk-byte pieces. After each piece it calls the entry's Fail and the progress event.
 * UnpackToFile and VerifyEntry both go through UnpackToStream: one into a file it deletes on
 * failure, the other into a discarded memory stream.
 */
#include "support/TestArchive.h"

#include <algorithm>
#include <utility>

#include "platform/Files.h"

TTestArchive::TTestArchive(const std::string& fileName, std::vector<TestEntry> entries, uint16_t mode)
    : TAbArchive(fileName, mode), given_(std::move(entries))
{
}

std::unique_ptr<TAbArchiveItem> TTestArchive::NewItem(const std::string& FileName)
{
    auto item = std::make_unique<TTestItem>();
    item->SetDiskName(FileName);
    item->SetEntryName(CleanName(FileName));
    return item;
}

void TTestArchive::ReadDirectory()
{
    for (const TestEntry& entry : given_) {
        auto item = std::make_unique<TTestItem>();
        item->SetEntryName(entry.Name);
        item->Data = entry.Data;
        item->Fail = entry.Fail;
        // Data is held unpacked, so the packed and full sizes are both its length.
        item->SetFullSize(static_cast<uint32_t>(entry.Data.size()));
        item->SetPackedSize(static_cast<int32_t>(entry.Data.size()));
        item->SetDosDate(entry.DosDate);
        item->SetDosTime(entry.DosTime);
        item->PendingAction = paNone;
        Entries().Add(std::move(item));
    }
    if (FailLoading)
        FailLoading();
    // Reached only when FailLoading did not raise; loading counts as no change.
    SetHasChanges(false);
}

void TTestArchive::UnpackToStream(int Index, TStream* Stream)
{
    auto* item = dynamic_cast<TTestItem*>(Items(Index));
    const std::string& data = item->Data;
    size_t done = 0;
    // do/while writes one empty chunk and reports once when the data is empty; 10 bytes go as 4, 4
    // and 2, with three reports.
    do {
        const size_t step = std::min(kChunk, data.size() - done);
        Stream->WriteBuffer(data.data() + done, static_cast<int64_t>(step));
        done += step;
        if (item->Fail)
            item->Fail();
        bool abort = false;
        if (OnEntryProgress)
            OnEntryProgress(PercentOf(static_cast<int32_t>(done), static_cast<int32_t>(data.size())), abort);
        if (abort)
            Raise(EAbUserAbort());
    } while (done < data.size());
}

void TTestArchive::UnpackToFile(int Index, const std::string& NewName)
{
    std::string name = NewName;
    // A false return skips the entry without creating any file.
    if (!PrepareOutputPath(BaseDirectory(), name, ExtractOptions(), OnConfirmOverwrite))
        return;
    auto out = std::make_unique<TFileStream>(name, fmCreate);
    try {
        UnpackToStream(Index, out.get());
    } catch (const EAbUserAbort&) {
        SetArchiveState(stInvalid);
        // The stream is closed before its file is deleted.
        out.reset();
        DeleteFile(name);
        throw;
    } catch (...) {
        out.reset();
        DeleteFile(name);
        throw;
    }
}

void TTestArchive::VerifyEntry(int Index)
{
    TMemoryStream sink;
    UnpackToStream(Index, &sink);
}
