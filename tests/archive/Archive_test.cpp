// The archive base driven through the in-memory test format: construction, state, loading, the
// extraction loop with its events and per-entry failures, aborts, saving, logging and the update
// entry points.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "inflate/AbDfBase.h"
#include "platform/Files.h"
#include "support/Raised.h"
#include "support/TempDir.h"
#include "support/TestArchive.h"

namespace {

// Joins the lines with a "\n" after each one, the last one included, so an expected event sequence
// can be written as one string and an empty vector gives "".
std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// Disk names of entries are kept with "\" separators, the base directory's included.
std::string Backslashed(std::string path)
{
    // ToBackslashes rewrites the separators in place on this copy, so a path built with "/" can be
    // compared with a stored disk name.
    ToBackslashes(path);
    return path;
}

// The lines of a log, each checked to end in the date and time ("dd.mm.yyyy hh:nn:ss") and CR LF
// and returned without them; a line that does not is returned whole behind "bad: ".
std::vector<std::string> LogLinesWithoutStamps(const std::string& text)
{
    // A stamp pattern: each '0' stands for any digit, and every other character must match
    // exactly.
    const std::string shape = "00.00.0000 00:00:00";
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // When no CR LF is left, the rest of the text is taken as the last line.
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Skips the two bytes of the CR LF. After an unterminated last line, start goes past the
        // end and ends the loop.
        start = end + 2;
        // A line shorter than the 19-character stamp cannot end in one and is returned with "bad:
        // ".
        bool stamped = line.size() >= shape.size();
        for (size_t i = 0; stamped && i < shape.size(); ++i) {
            // Compares the last 19 characters of the line, position by position, with the pattern.
            const char c = line[line.size() - shape.size() + i];
            stamped = shape[i] == '0' ? (c >= '0' && c <= '9') : c == shape[i];
        }
        // A stamped line loses only the stamp. Any text between the entry and the stamp, such as
        // the space after "extracted", stays in the result.
        lines.push_back(stamped ? line.substr(0, line.size() - shape.size()) : "bad: " + line);
    }
    // Also catches a last line that has no CR LF, because the loop alone would accept it.
    if (!text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0)
        lines.push_back("bad: no CR LF at the end");
    return lines;
}

// Records every event of an archive as one line.
struct EventLog {
    // One line per event, in the order the archive raised them.
    std::vector<std::string> lines;
    // Answers of the handlers.
    std::function<bool(const std::string& entry)> confirmItem = [](const std::string&) { return true; };
    // When empty, an overwrite is confirmed as the archive offered it.
    std::function<bool(std::string& name)> confirmOverwrite;
    // The counters start at 0, so the default of -1 never equals a count and nothing aborts.
    int abortArchiveProgressAt = -1;  // index of the archive progress report that aborts
    int abortItemProgressAt = -1;     // index of the item progress report that aborts
    int archiveReports = 0;
    int itemReports = 0;

    // Installs every handler on the given archive and replaces any handlers already there. The
    // lambdas capture this log and the archive by reference, so both must outlive the archive's
    // use of them.
    void Attach(TAbArchive& archive)
    {
        // The sender and busy checks hold the archive to its contract: confirmation is asked only
        // while an operation runs, and always with confirm set to true first.
        archive.OnConfirmProcessItem = [this, &archive](TObject* sender, TAbArchiveItem* item, TAbProcessType type,
                                                         bool& confirm) {
            EXPECT_EQ(sender, &archive);
            EXPECT_TRUE(confirm) << "Confirm starts true";
            EXPECT_EQ(archive.ArchiveState(), stBusy);
            // The process type is printed as its number. The tests show 0 for adding, 2 for
            // extracting, 3 for freshening, 4 for moving and 5 for replacing.
            lines.push_back("confirm " + item->EntryName() + " " + std::to_string(type));
            confirm = confirmItem(item->EntryName());
        };
        archive.OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
            EXPECT_TRUE(confirm);
            lines.push_back("overwrite " + FileNamePart(name));
            if (confirmOverwrite)
                confirm = confirmOverwrite(name);
        };
        archive.OnArchiveItemProgress = [this, &archive](TObject* sender, TAbArchiveItem* item, uint8_t progress,
                                                          bool& abort) {
            EXPECT_EQ(sender, &archive);
            EXPECT_FALSE(abort);
            lines.push_back("item " + item->EntryName() + " " + std::to_string(progress));
            // Compares first, then increments. With abortItemProgressAt = 1 the second item report
            // (index 1) sets abort.
            abort = itemReports++ == abortItemProgressAt;
        };
        archive.OnProcessItemFailure = [this, &archive](TObject* sender, TAbArchiveItem* item, TAbProcessType type,
                                                         TAbErrorClass errorClass, int32_t errorCode) {
            EXPECT_EQ(sender, &archive);
            // A failure line holds the entry name, the process type, the error class and the error
            // code, all as numbers.
            lines.push_back("failure " + item->EntryName() + " " + std::to_string(type) + " " +
                            std::to_string(errorClass) + " " + std::to_string(errorCode));
        };
        archive.OnArchiveProgress = [this, &archive](TObject* sender, uint8_t progress, bool& abort) {
            EXPECT_EQ(sender, &archive);
            EXPECT_FALSE(abort);
            lines.push_back("archive " + std::to_string(progress));
            // Works like the item counter, but counts archive-wide progress reports.
            abort = archiveReports++ == abortArchiveProgressAt;
        };
        archive.OnLoad = [this](TObject*) { lines.push_back("load"); };
        // Only records the request and leaves confirm true, so the archive goes on to the write.
        archive.OnConfirmWrite = [this](TObject*, bool& confirm) {
            EXPECT_TRUE(confirm);
            lines.push_back("confirm write");
        };
        archive.OnWritten = [this](TObject*) { lines.push_back("written"); };
    }
};

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The archive file holds the 13 bytes "archive bytes". The test format ignores them, but
        // the archive's stream must open a real file.
        archiveFile = dir.WriteFile("test.arc", "archive bytes");
        out = dir / "out";
        // A separate output directory keeps ListTree(out) from seeing the archive or log files.
        std::filesystem::create_directory(out);
    }

    // An archive over the given entries, loaded, extracting into `out`.
    std::unique_ptr<TTestArchive> Open(std::vector<TestEntry> entries, TAbExtractOptions options = {})
    {
        // TTestArchive takes its entries from the vector, not from the file's bytes.
        auto archive = std::make_unique<TTestArchive>(archiveFile, std::move(entries));
        archive->ChangeBaseDirectory(out);
        archive->SetExtractOptions(options);
        // The handlers are attached before loading, so the "load" event is recorded and then
        // dropped by the clear below. Each test's expected lines start with its own operation.
        events.Attach(*archive);
        archive->OpenDirectory();
        events.lines.clear();
        return archive;
    }

    TempDir dir;
    std::string archiveFile;
    std::string out;
    EventLog events;
};

// ---- Construction and state ----------------------------------------------------------------------

TEST_F(ArchiveTest, NewArchiveIsIdleWithoutEntriesInTheProgramsDirectory)
{
    // The entries are only handed over here. As the checks show, they are read by OpenDirectory.
    TTestArchive archive(archiveFile, {{"a", "x"}});
    EXPECT_EQ(archive.ArchiveState(), stIdle);
    EXPECT_EQ(archive.Count(), 0) << "construction reads no entries";
    std::string programDirectory = DirectoryPart(ProgramPath());
    // The directory part ends in a separator, which the archive's base directory does not keep. It
    // is dropped here before comparing.
    programDirectory.pop_back();
    EXPECT_EQ(archive.BaseDirectory(), programDirectory);
    EXPECT_EQ(archive.ArchivePath(), archiveFile);
    EXPECT_EQ(archive.OpenMode(), fmOpenRead | fmShareDenyNone);
    EXPECT_TRUE(archive.OwnsStream());
    EXPECT_FALSE(archive.IsSpanned());
    EXPECT_FALSE(archive.HasChanges());
    EXPECT_FALSE(archive.SaveEachChange());
    EXPECT_FALSE(archive.Logging());
    EXPECT_TRUE(archive.ExtractOptions().Empty());
    EXPECT_TRUE(archive.StoreFlags().Empty());
    EXPECT_EQ(archive.PartSizeLimit(), 0);
    // The default stream is a span stream over the archive file on fixed media.
    auto* stream = dynamic_cast<TAbSpanStream*>(archive.Stream());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->PartName(), archiveFile);
    EXPECT_EQ(stream->MediaKind(), mkFixed);
    EXPECT_TRUE(static_cast<bool>(archive.OnEntryProgress));
}

TEST_F(ArchiveTest, ConstructionFailsOnARelativeOrMissingFile)
{
    // A relative path is refused before any file is opened. A missing absolute one fails in the
    // file open.
    EXPECT_THROW(TTestArchive("test.arc", {}), EAbException);
    EXPECT_THROW(TTestArchive(dir / "missing.arc", {}), EFOpenError);
}

TEST_F(ArchiveTest, BusyStateAndUnusableArchive)
{
    TTestArchive archive(archiveFile, {});
    // Busy calls nest. Only the EndBusy that matches the outermost BeginBusy returns the archive
    // to idle.
    archive.BeginBusy();
    EXPECT_EQ(archive.ArchiveState(), stBusy);
    archive.BeginBusy();
    archive.EndBusy();
    EXPECT_EQ(archive.ArchiveState(), stBusy) << "an inner operation does not end the outer one";
    archive.EndBusy();
    EXPECT_EQ(archive.ArchiveState(), stIdle);

    archive.BeginBusy();
    // Marking the archive invalid inside an operation survives EndBusy. From then on every entry
    // point refuses with the same no-archive error, code 27.
    archive.SetArchiveState(stInvalid);
    archive.EndBusy();
    EXPECT_EQ(archive.ArchiveState(), stInvalid) << "an invalid state set during an operation stays";
    const RaisedInfo noArchive{"EAbNoArchive", "Archive does not exist - FileName is blank", 27};
    EXPECT_EQ(Raised([&] { archive.RequireUsable(); }), noArchive);
    EXPECT_EQ(Raised([&] { archive.ExtractMatching("*.*"); }), noArchive);
    EXPECT_EQ(Raised([&] { archive.ExtractEntryAt(0, ""); }), noArchive);
    EXPECT_EQ(Raised([&] { archive.AddItem(std::make_unique<TTestItem>()); }), noArchive);
}

TEST_F(ArchiveTest, ChangeBaseDirectory)
{
    TTestArchive archive(archiveFile, {});
    // Trailing "/" or "\" is dropped unless the path is only a root.
    archive.ChangeBaseDirectory(out + "/");
    EXPECT_EQ(archive.BaseDirectory(), out) << "a trailing separator is dropped";
    archive.ChangeBaseDirectory(out + "\\");
    EXPECT_EQ(archive.BaseDirectory(), out);
    archive.ChangeBaseDirectory("/");
    EXPECT_EQ(archive.BaseDirectory(), "/") << "a root keeps its separator";
    archive.ChangeBaseDirectory("\\");
    EXPECT_EQ(archive.BaseDirectory(), "\\");
    archive.ChangeBaseDirectory(out);
    // A missing directory or a plain file is rejected, and the previous base directory is kept.
    EXPECT_THROW(archive.ChangeBaseDirectory(dir / "missing"), EAbNoSuchDirectory);
    EXPECT_EQ(archive.BaseDirectory(), out) << "the old value stays";
    EXPECT_THROW(archive.ChangeBaseDirectory(archiveFile), EAbNoSuchDirectory) << "a file is no directory";
    archive.ChangeBaseDirectory("");
    EXPECT_EQ(archive.BaseDirectory(), "") << "empty means the current directory";
}

TEST_F(ArchiveTest, OwnedStreamIsFreedAndAForeignOneIsNot)
{
    auto archive = std::make_unique<TTestArchive>(archiveFile, std::vector<TestEntry>{});
    // Takes ownership of the archive's stream. SetOwnsStream(false) must come before the reset, or
    // both the archive and this pointer would free it.
    std::unique_ptr<TStream> kept(archive->Stream());
    archive->SetOwnsStream(false);
    archive.reset();
    // Still usable after the archive is gone (a double free would be caught by the sanitizer).
    EXPECT_EQ(kept->Size(), 13);

    // Exchanging the stream hands the old one back.
    TTestArchive other(archiveFile, {});
    auto memory = std::make_unique<TMemoryStream>();
    TStream* memoryStream = memory.get();
    // ExchangeStream returns the old stream as an owning pointer, so the caller decides its
    // lifetime.
    std::unique_ptr<TStream> previous = other.ExchangeStream(std::move(memory));
    EXPECT_EQ(other.Stream(), memoryStream);
    EXPECT_NE(dynamic_cast<TAbSpanStream*>(previous.get()), nullptr);
}

TEST(ArchiveStreamHelper, RequiresAStream)
{
    // Overrides every abstract step with a no-op so the helper can be built. Only the
    // constructor's stream check is under test.
    struct Helper : TAbArchiveStreamHelper {
        using TAbArchiveStreamHelper::TAbArchiveStreamHelper;
        void ExtractData(TStream&) override {}
        bool LocateFirst() override { return false; }
        bool LocateNext() override { return false; }
        void LoadHeader() override {}
        void LoadTrailer() override {}
        bool LocateItem(int) override { return false; }
        void SaveHeader() override {}
        void SaveItem(TStream&) override {}
        void SaveTrailer() override {}
        int ItemTotal() override { return 0; }
    };
    TMemoryStream stream;
    Helper helper(&stream);
    EXPECT_EQ(&helper.Stream(), &stream);
    // The platform's base exception, without a code.
    EXPECT_EQ(Raised([] { Helper missing(nullptr); }), (RaisedInfo{"Exception", "nil stream", -1}));
}

// ---- Loading ---------------------------------------------------------------------------------------

TEST_F(ArchiveTest, OpenDirectoryLoadsAndReportsLoad)
{
    TTestArchive archive(archiveFile, {{"a.txt", "1"}, {"b.txt", "2"}});
    events.Attach(archive);
    // Loading runs the reader, then fires OnLoad once, and leaves the archive idle with every
    // entry in the list.
    archive.OpenDirectory();
    EXPECT_EQ(archive.Count(), 2);
    EXPECT_EQ(archive.Items(1)->EntryName(), "b.txt");
    EXPECT_EQ(archive.ArchiveState(), stIdle);
    EXPECT_EQ(Join(events.lines), "load\n");
    // Items checks its index against Count, the same way the entry list does.
    EXPECT_THROW(archive.Items(2), EListError);
}

TEST_F(ArchiveTest, FailedLoadStillReportsLoadAndKeepsTheReadersState)
{
    TTestArchive archive(archiveFile, {{"a.txt", "1"}});
    events.Attach(archive);
    // The failure hook runs inside the reader after the first entry. This one marks the archive
    // invalid before raising, as a reader does for a corrupt archive.
    archive.FailLoading = [&archive] {
        archive.SetArchiveState(stInvalid);
        Raise(EAbZipInvalid());
    };
    EXPECT_THROW(archive.OpenDirectory(), EAbZipInvalid);
    // OnLoad fires even though loading raised.
    EXPECT_EQ(Join(events.lines), "load\n");
    EXPECT_EQ(archive.ArchiveState(), stInvalid);
    EXPECT_EQ(archive.Count(), 1) << "entries read before the failure stay";

    TTestArchive other(archiveFile, {});
    // A reader that raises without setting the state leaves the archive idle, not invalid.
    other.FailLoading = [] { Raise(EAbZipInvalid()); };
    EXPECT_THROW(other.OpenDirectory(), EAbZipInvalid);
    EXPECT_EQ(other.ArchiveState(), stIdle);

    // A load handler that raises still ends the operation.
    TTestArchive third(archiveFile, {});
    // The handler sees the archive already idle, so the busy section is closed before OnLoad runs.
    third.OnLoad = [&third](TObject*) {
        EXPECT_EQ(third.ArchiveState(), stIdle) << "the reader has finished";
        Raise(EAbException("handler"));
    };
    EXPECT_THROW(third.OpenDirectory(), EAbException);
    EXPECT_EQ(third.ArchiveState(), stIdle);
    third.OnLoad = nullptr;
    // A fresh Begin/End pair returning to idle shows the raising handler left no busy level
    // behind.
    third.BeginBusy();
    EXPECT_EQ(third.ArchiveState(), stBusy);
    third.EndBusy();
    EXPECT_EQ(third.ArchiveState(), stIdle) << "no operation was left open";
}

// ---- The extraction loop ---------------------------------------------------------------------------

TEST_F(ArchiveTest, EventOrderForOneEntryThatOverwritesAFile)
{
    // Open extracts into `out`. The file written next makes the entry meet an existing file, so
    // the overwrite question is asked.
    auto archive = Open({{"one.txt", "0123456789"}});
    dir.WriteFile("out/one.txt", "old");
    archive->ExtractMatching("*.*");
    // For each entry, the order is: confirm, overwrite check, item progress, archive progress. One
    // more "archive 100" follows after the loop. Item progress here is the share of the ten bytes
    // written so far.
    EXPECT_EQ(Join(events.lines),
              "confirm one.txt 2\n"
              "overwrite one.txt\n"
              "item one.txt 40\n"
              "item one.txt 80\n"
              "item one.txt 100\n"
              "archive 100\n"
              "archive 100\n");
    EXPECT_EQ(ReadWholeFile(out + "/one.txt"), "0123456789");
    // After the loop the active entry is still the last one processed.
    EXPECT_EQ(archive->ActiveEntry(), archive->Items(0));
    EXPECT_EQ(archive->ArchiveState(), stIdle);
}

TEST_F(ArchiveTest, EventOrderForOneFailingEntry)
{
    // The third field of a test entry is run during extraction. Here it raises a CRC error before
    // any item progress is reported.
    auto archive = Open({{"bad.txt", "0123456789", [] { Raise(EAbZipBadCRC()); }}});
    archive->ExtractMatching("*.*");
    // A failing entry gets a failure event instead of item progress. The archive progress and the
    // final report still follow.
    EXPECT_EQ(Join(events.lines),
              "confirm bad.txt 2\n"
              "failure bad.txt 2 0 23\n"
              "archive 100\n"
              "archive 100\n");
    EXPECT_FALSE(FileExists(out + "/bad.txt")) << "the partly written file is deleted";
    EXPECT_EQ(archive->ArchiveState(), stIdle);
}

TEST_F(ArchiveTest, FailingEntriesAreClassifiedAndTheLoopGoesOn)
{
    // Each entry raises a different kind of exception. The loop reports each one and moves on, so
    // the entries before and after are still written.
    auto archive = Open({
        {"first.txt", "first"},
        {"crc.txt", "data", [] { Raise(EAbZipBadCRC()); }},
        {"io.txt", "data", [] { RaiseInOutError(5); }},
        {"stream.txt", "data", [] { Raise(EReadError(SReadError)); }},
        {"other.txt", "data", [] { throw std::runtime_error("plain"); }},
        {"literal.txt", "data", [] { Raise(EAbException("Invalid Item")); }},
        {"last.txt", "last"},
    });
    archive->ExtractMatching("*.txt");
    std::vector<std::string> failures;
    for (const std::string& line : events.lines)
        if (line.rfind("failure", 0) == 0)
            failures.push_back(line);
    // Error classes as printed: an archive exception gives class 0 with its own code (0 for a
    // plain message), an in/out error gives class 1 with its number, a stream read error gives
    // class 2 and code 0, and any other std exception gives class 6 and code 0.
    EXPECT_EQ(Join(failures),
              "failure crc.txt 2 0 23\n"
              "failure io.txt 2 1 5\n"
              "failure stream.txt 2 2 0\n"
              "failure other.txt 2 6 0\n"
              "failure literal.txt 2 0 0\n");
    EXPECT_EQ(ListTree(out), "first.txt last.txt");
    EXPECT_EQ(ReadWholeFile(out + "/last.txt"), "last");
}

TEST_F(ArchiveTest, MissingOutputDirectoryFailsOnlyThatEntry)
{
    // eoRestorePath without eoCreateDirs: "sub" does not exist under `out`, so only that entry
    // fails, with code 19.
    auto archive = Open({{"sub/a.txt", "a"}, {"b.txt", "b"}}, {eoRestorePath});
    archive->ExtractMatching("*.txt");
    EXPECT_NE(std::find(events.lines.begin(), events.lines.end(), "failure sub/a.txt 2 0 19"), events.lines.end());
    EXPECT_EQ(ListTree(out), "b.txt");
}

TEST_F(ArchiveTest, EmptyArchiveReportsNoProgress)
{
    // With no entries not even the closing "archive 100" is sent.
    auto archive = Open({});
    archive->ExtractMatching("*.*");
    EXPECT_TRUE(events.lines.empty()) << Join(events.lines);
}

TEST_F(ArchiveTest, MasksThatMatchNothingStillReportProgressPerEntry)
{
    // Progress is index * 100 / count, truncated: with three entries that gives 1*100/3 = 33, then
    // 66, then 100. Entries that do not match are counted as well, and the final report follows.
    auto archive = Open({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    archive->ExtractMatching("*.doc");
    EXPECT_EQ(Join(events.lines), "archive 33\narchive 66\narchive 100\narchive 100\n");
    EXPECT_EQ(ListTree(out), "");
}

TEST_F(ArchiveTest, ExcludeMasksAndMaskLists)
{
    auto archive = Open({{"a.txt", "a"}, {"b.txt", "b"}, {"c.doc", "c"}, {"d/e.txt", "e"}});
    // Include masks are trimmed at ";" ("*.txt; c.doc"). "d\\*" excludes "d/e.txt" because "/" and
    // "\" count as the same separator in masks.
    archive->ExtractMatchingExcept("*.txt; c.doc", "b.txt;d\\*");
    EXPECT_EQ(ListTree(out), "a.txt c.doc");
}

TEST_F(ArchiveTest, DeclinedEntryIsSkippedWithoutFailureOrLogLine)
{
    auto archive = Open({{"keep.txt", "k"}, {"skip.txt", "s"}});
    const std::string log = dir / "log.txt";
    // The log file is named before logging is switched on. The log is written only for entries
    // that were actually extracted.
    archive->ChangeLogFile(log);
    archive->ChangeLogging(true);
    events.confirmItem = [](const std::string& name) { return name != "skip.txt"; };
    archive->ExtractMatching("*.*");
    // A declined entry gets a confirm line and an archive progress report, but no item progress
    // and no failure. The one-byte keep.txt reports 100 straight away.
    EXPECT_EQ(Join(events.lines),
              "confirm keep.txt 2\n"
              "item keep.txt 100\n"
              "archive 50\n"
              "confirm skip.txt 2\n"
              "archive 100\n"
              "archive 100\n");
    EXPECT_EQ(ListTree(out), "keep.txt");
    const std::string text = ReadWholeFile(log);
    EXPECT_NE(text.find("keep.txt extracted "), std::string::npos);
    EXPECT_EQ(text.find("skip.txt"), std::string::npos);
}

TEST_F(ArchiveTest, ExtractEntryAtWithANewName)
{
    // The new name replaces the stored path and is taken below the base directory. eoCreateDirs
    // lets "renamed" be made.
    auto archive = Open({{"stored/name.txt", "data"}}, {eoRestorePath, eoCreateDirs});
    archive->ExtractEntryAt(0, "renamed/file.txt");
    EXPECT_EQ(ListTree(out), "renamed/ renamed/file.txt");
    EXPECT_THROW(archive->ExtractEntryAt(1, ""), EListError);
}

TEST_F(ArchiveTest, ConfirmHandlerExceptionEndsTheLoop)
{
    auto archive = Open({{"a.txt", "a"}, {"b.txt", "b"}});
    // An exception from a handler is not turned into a per-entry failure. It leaves
    // ExtractMatching, after a.txt is already on disk.
    events.confirmItem = [](const std::string& name) -> bool {
        if (name == "b.txt")
            Raise(EAbException("handler"));
        return true;
    };
    EXPECT_THROW(archive->ExtractMatching("*.*"), EAbException);
    // The busy section is closed on the way out, so the archive is usable again.
    EXPECT_EQ(archive->ArchiveState(), stIdle) << "the operation ended before the exception left";
    EXPECT_EQ(ListTree(out), "a.txt");
}

// ---- Aborts ------------------------------------------------------------------------------------

TEST_F(ArchiveTest, AbortFromArchiveProgressEndsTheLoop)
{
    // Index 1 is the second archive report, "archive 66", sent after b.txt. The abort raises the
    // user-abort error, code 9, and c.txt is never examined.
    auto archive = Open({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    events.abortArchiveProgressAt = 1;
    EXPECT_EQ(Raised([&] { archive->ExtractMatching("*.*"); }),
              (RaisedInfo{"EAbUserAbort", "Process aborted by user", 9}));
    EXPECT_EQ(ListTree(out), "a.txt b.txt") << "entries already written stay; the rest is not looked at";
    EXPECT_EQ(events.lines.back(), "archive 66");
    EXPECT_EQ(archive->ArchiveState(), stIdle);
    // The archive stayed idle, so a later single-entry extraction works and writes c.txt.
    archive->ExtractEntryAt(2, "");
    EXPECT_EQ(ListTree(out), "a.txt b.txt c.txt");
}

TEST_F(ArchiveTest, AbortInsideAnEntryInvalidatesTheArchive)
{
    // Index 1 is the second item report of a.txt. An abort inside an entry is recorded as that
    // entry's failure with code 9, and the partial file is removed.
    auto archive = Open({{"a.txt", "0123456789"}, {"b.txt", "b"}, {"c.txt", "c"}});
    events.abortItemProgressAt = 1;
    EXPECT_THROW(archive->ExtractMatching("*.*"), EAbNoArchive);
    // After that entry's archive report the loop stops. The archive is now invalid, so the call
    // ends in the no-archive error, not the abort.
    EXPECT_EQ(Join(events.lines),
              "confirm a.txt 2\n"
              "item a.txt 40\n"
              "item a.txt 80\n"
              "failure a.txt 2 0 9\n"
              "archive 33\n");
    EXPECT_EQ(archive->ArchiveState(), stInvalid);
    EXPECT_EQ(ListTree(out), "") << "the partly written file is deleted";
    EXPECT_THROW(archive->ExtractEntryAt(1, ""), EAbNoArchive);
    EXPECT_THROW(archive->FreshenAt(1), EAbNoArchive);
}

TEST_F(ArchiveTest, AbortInTheLastMatchingEntryFinishesTheLoop)
{
    // Only a.txt matches, so the abort in its first item report leaves no further entry to refuse.
    // The loop ends normally, with no exception, yet the archive stays invalid.
    auto archive = Open({{"a.txt", "0123456789"}, {"b.doc", "b"}});
    events.abortItemProgressAt = 0;
    archive->ExtractMatching("*.txt");
    EXPECT_EQ(events.lines.back(), "archive 100");
    EXPECT_EQ(archive->ArchiveState(), stInvalid);
}

TEST_F(ArchiveTest, InflateAndDeflateStepsForwardProgressAndTurnAnAbortIntoAbortProgress)
{
    auto archive = Open({{"a.txt", "a"}});
    // The step reporters send progress for the active entry, so one is set by hand outside any
    // extraction.
    archive->SetActiveEntry(archive->Items(0));
    archive->ReportInflateStep(42);
    archive->ReportDeflateStep(7);
    EXPECT_EQ(Join(events.lines), "item a.txt 42\nitem a.txt 7\n");
    for (const auto& step : {std::function<void()>([&] { archive->ReportInflateStep(50); }),
                             std::function<void()>([&] { archive->ReportDeflateStep(50); })}) {
        // Setting the abort index to the current report count makes the very next report abort.
        events.abortItemProgressAt = events.itemReports;
        // No error code: the failure event would see it as ecOther.
        EXPECT_EQ(Raised(step), (RaisedInfo{"EAbAbortProgress", "Process aborted by user", -1}));
    }
    // Outside the extraction loop an abort only raises. The archive state is not touched.
    EXPECT_EQ(archive->ArchiveState(), stIdle);
}

TEST_F(ArchiveTest, SpanningIsNotSupportedByTheBase)
{
    auto archive = Open({});
    std::string name = "x";
    bool abort = false;
    // The base archive has no media to offer, so a request for the next part always raises.
    EXPECT_THROW(archive->RequestMedia(archive.get(), 1, name, abort), EAbSpanningNotSupported);
    // The archive's stream asks the archive when it runs off the end of its file.
    TStream* stream = archive->Stream();
    // Reading past the end of the part makes the span stream ask the archive for the next part,
    // and that request raises the spanning error, code 36.
    stream->Seek(0, soEnd);
    char buffer[4];
    EXPECT_EQ(Raised([&] { stream->Read(buffer, 4); }),
              (RaisedInfo{"EAbSpanningNotSupported", "Spanning not supported by this Archive type", 36}));
}

// ---- Output paths through the loop ---------------------------------------------------------------

struct OutputCase {
    TAbExtractOptions options;
    const char* tree;  // what `out` holds afterwards
};

// gtest prints the option bits as a number, so a failing case shows which combination it was.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << "options " << int(c.options.Bits()); }

class ArchiveOutputPaths : public ArchiveTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ArchiveOutputPaths, StoredPathsAndDirectories)
{
    const OutputCase& c = GetParam();
    // "present" exists beforehand, so a stored path into it needs no directory to be created.
    dir.WriteFile("out/present/keep", "");
    auto archive = Open({{"top.txt", "1"}, {"sub/deeper/file.txt", "2"}, {"present\\x.txt", "3"}}, c.options);
    // The stored names mix "/" and "\". Without eoRestorePath only the file-name part is kept, so
    // "present\\x.txt" lands as x.txt in the base directory.
    archive->ExtractMatching("*.*");
    EXPECT_EQ(ListTree(out), c.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ArchiveOutputPaths,
    ::testing::Values(
        // Without eoRestorePath every file goes straight into the base directory.
        OutputCase{{}, "file.txt present/ present/keep top.txt x.txt"},
        OutputCase{{eoCreateDirs}, "file.txt present/ present/keep top.txt x.txt"},
        // With it a missing directory fails that entry unless it may be created.
        OutputCase{{eoRestorePath}, "present/ present/keep present/x.txt top.txt"},
        OutputCase{{eoRestorePath, eoCreateDirs},
                   "present/ present/keep present/x.txt sub/ sub/deeper/ sub/deeper/file.txt top.txt"}));

TEST_F(ArchiveTest, OverwriteConfirmation)
{
    dir.WriteFile("out/a.txt", "old a");
    dir.WriteFile("out/b.txt", "old b");
    auto archive = Open({{"a.txt", "new a"}, {"b.txt", "new b"}}, {eoRestorePath, eoCreateDirs});

    // No handler: existing files are overwritten.
    archive->OnConfirmOverwrite = nullptr;
    archive->ExtractMatching("a.txt");
    EXPECT_EQ(ReadWholeFile(out + "/a.txt"), "new a");

    // A handler that declines leaves the file alone; one that renames redirects the output.
    dir.WriteFile("out/a.txt", "old a again");
    events.lines.clear();
    // Attach installs the handlers again, because the line above removed the overwrite handler.
    events.Attach(*archive);
    // Declining leaves the existing file in place and skips the entry without a failure. Changing
    // the name sends the output to the new path, here "b.txt.new".
    events.confirmOverwrite = [](std::string& name) {
        if (name.find("b.txt") != std::string::npos) {
            name += ".new";
            return true;
        }
        return false;
    };
    archive->ExtractMatching("a.txt;b.txt");
    EXPECT_EQ(ReadWholeFile(out + "/a.txt"), "old a again");
    EXPECT_EQ(ReadWholeFile(out + "/b.txt"), "old b");
    EXPECT_EQ(ReadWholeFile(out + "/b.txt.new"), "new b");
    // The declined a.txt gets no item progress. The five-byte b.txt reports 80 and 100.
    EXPECT_EQ(Join(events.lines),
              "confirm a.txt 2\noverwrite a.txt\narchive 50\n"
              "confirm b.txt 2\noverwrite b.txt\nitem b.txt 80\nitem b.txt 100\narchive 100\narchive 100\n");
}

TEST_F(ArchiveTest, NamesThatReachOutsideAreNotWritten)
{
    // Every entry except the last has a name that is empty, only dots, a directory, contains a
    // NUL, or climbs above the base directory. They all match the mask list below.
    auto archive = Open({{"../escape.txt", "x"},
                         {"a/../../escape2.txt", "x"},
                         {"..", "x"},
                         {".", "x"},
                         {"", "x"},
                         {"dir/", "x"},
                         {"c:", "x"},
                         {std::string("..\0x/y", 6), "x"},
                         {"fine.txt", "ok"}},
                        {eoRestorePath, eoCreateDirs});
    // The empty piece between ";;" and the "." piece make the list match the directory and dot
    // entries too, so each one really reaches the name check.
    archive->ExtractMatching("*;dir/;;.");
    // "c:" is written as a plain file name, because a colon is an ordinary name byte. The other
    // refused names leave nothing on disk anywhere under the temporary directory.
    EXPECT_EQ(ListTree(dir.Path()), "out/ out/c: out/fine.txt test.arc");
    for (const std::string& line : events.lines)
        EXPECT_NE(line.rfind("failure", 0), 0u) << "a refused name is skipped like a declined overwrite: " << line;
}

// ---- Saving --------------------------------------------------------------------------------------

TEST_F(ArchiveTest, SavingOnlyTouchesArchivesThatNeedItAndNeverWritesTheFile)
{
    auto archive = Open({{"a.txt", "a"}});
    // With entries and no changes, neither save path asks to write.
    archive->SaveIfChanged();
    EXPECT_TRUE(events.lines.empty()) << "an unchanged archive with entries is not saved";
    archive->SaveIfPending(archive->Items(0));
    EXPECT_TRUE(events.lines.empty());

    // An archive without entries is always taken to the write, which this program does not do.
    auto empty = Open({});
    // An archive with no entries is always taken to the write. The test format cannot write, so it
    // raises after "confirm write", and the file keeps its bytes.
    EXPECT_THROW(empty->SaveIfChanged(), EAbException);
    EXPECT_EQ(Join(events.lines), "confirm write\n");
    EXPECT_EQ(empty->ArchiveState(), stIdle);
    EXPECT_EQ(ReadWholeFile(archiveFile), "archive bytes");

    events.lines.clear();
    // A write declined in OnConfirmWrite ends the save quietly. This replaced handler records
    // nothing.
    empty->OnConfirmWrite = [](TObject*, bool& confirm) { confirm = false; };
    empty->SaveIfChanged();
    EXPECT_TRUE(events.lines.empty());

    // An invalid archive is never offered for saving. The handler would record a test failure if
    // it were called.
    empty->SetArchiveState(stInvalid);
    empty->OnConfirmWrite = [](TObject*, bool&) { ADD_FAILURE() << "an invalid archive is not saved"; };
    empty->SaveIfChanged();
}

// ---- Logging -------------------------------------------------------------------------------------

TEST_F(ArchiveTest, LogLines)
{
    const std::string log = dir.WriteFile("log.txt", "previous content");
    auto archive = Open({{"a.txt", "a"}, {"b.txt", "b"}});
    // Naming the log file only stores the name. The file is created, and its old content lost,
    // when logging is switched on.
    archive->ChangeLogFile(log);
    EXPECT_EQ(ReadWholeFile(log), "previous content") << "setting the name opens nothing";
    archive->ChangeLogging(true);
    archive->ExtractMatching("*.*");
    // A process kind the log does not know is written as the name followed directly by "Unhandled
    // Entity".
    archive->WriteLogLine("odd", 7);
    archive->ChangeLogging(false);
    archive->WriteLogLine("not written", 0);

    // The first line names the archive file and shows logging started. Each extracted entry adds
    // "<name> extracted ", and lines written after logging is turned off are missing.
    EXPECT_EQ(LogLinesWithoutStamps(ReadWholeFile(log)),
              (std::vector<std::string>{archiveFile + " logging ", "a.txt extracted ", "b.txt extracted ",
                                        "oddUnhandled Entity"}));
}

TEST_F(ArchiveTest, LogKindsOfEveryProcessType)
{
    auto archive = Open({{"a.txt", "a"}});
    const std::string log = dir / "log.txt";
    archive->ChangeLogFile(log);
    archive->ChangeLogging(true);
    // confirm starts false to show that ConfirmProcessItem resets it to true before the handler
    // runs, as the handler's own check expects.
    bool confirm = false;
    const TAbProcessType types[] = {poAdd, poDelete, poExtract, poFreshen, poMove, poReplace, poUnhandled};
    // The confirm handler expects a busy archive, so the calls are wrapped in one operation.
    archive->BeginBusy();
    for (TAbProcessType type : types)
        archive->ConfirmProcessItem(archive->Items(0), type, confirm);
    archive->EndBusy();
    EXPECT_TRUE(confirm);
    archive->ChangeLogging(false);
    const std::vector<std::string> lines = LogLinesWithoutStamps(ReadWholeFile(log));
    // Skips the opening "logging" line. Each known kind adds its own word after the name, and
    // poUnhandled gets the same text as an unknown kind.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"a.txt added ", "a.txt deleted ", "a.txt extracted ", "a.txt freshened ",
                                        "a.txt moved ", "a.txt replaced ", "a.txtUnhandled Entity"}));
}

TEST_F(ArchiveTest, LogFileThatCannotBeCreated)
{
    auto archive = Open({});
    archive->ChangeLogFile(dir / "missing/log.txt");
    // A log file that cannot be created raises, with code 0, but logging stays switched on.
    EXPECT_EQ(Raised([&] { archive->ChangeLogging(true); }), (RaisedInfo{"EAbException", "Error creating Log File", 0}));
    EXPECT_TRUE(archive->Logging());
    // Logging without a file name opens nothing.
    archive->ChangeLogFile("");
    // With no file name, switching logging on and writing lines opens no file.
    archive->ChangeLogging(true);
    archive->WriteLogLine("x", 2);
    EXPECT_FALSE(FileExists(dir / "missing/log.txt"));
}

// ---- Names and update operations -----------------------------------------------------------------

TEST_F(ArchiveTest, CleanName)
{
    auto archive = Open({});
    struct Case {
        TAbStoreFlags flags;
        const char* name;
        const char* cleaned;
    };
    // With no flags only a leading separator is removed, and only one of them. sfStripDrive strips
    // a server share but leaves "C:" alone. sfStripParentRefs removes leading "..\\" parts only.
    const Case cases[] = {
        {{}, "\\data\\file.txt", "data\\file.txt"},
        {{}, "/data/file.txt", "data/file.txt"},
        {{}, "\\\\twice", "\\twice"},
        {{sfStripDrive}, "C:\\data\\sub\\file.txt", "C:\\data\\sub\\file.txt"},
        {{sfStripDrive}, "\\\\server\\share\\dir\\f.txt", "dir\\f.txt"},
        {{sfStripDrive, sfRemovePath}, "\\\\server\\share\\sub\\file.txt", "file.txt"},
        {{sfStripParentRefs}, "..\\..\\up\\f.txt", "up\\f.txt"},
        {{sfStripParentRefs}, "a\\..\\f.txt", "a\\..\\f.txt"},
    };
    for (const Case& c : cases) {
        archive->SetStoreFlags(c.flags);
        EXPECT_EQ(archive->CleanName(c.name), c.cleaned) << c.name;
    }
}

TEST_F(ArchiveTest, AddItem)
{
    auto archive = Open({{"present.txt", "p"}});
    auto item = std::make_unique<TTestItem>();
    item->SetEntryName("new.txt");
    // A new entry is confirmed with process type 0, added at the end with pending action paAdd,
    // and marks the archive changed.
    archive->AddItem(std::move(item));
    EXPECT_EQ(archive->Count(), 2);
    EXPECT_EQ(archive->Items(1)->PendingAction, paAdd);
    EXPECT_TRUE(archive->HasChanges());
    EXPECT_EQ(archive->IndexOfEntry(archive->Items(1)), 1);

    // A name in use (ASCII case ignored) is refused with the duplicate-name code.
    auto duplicate = std::make_unique<TTestItem>();
    duplicate->SetEntryName("PRESENT.TXT");
    // The name matches "present.txt" up to ASCII case, so the add is refused with a failure event,
    // code 7, and no confirm event is sent first.
    archive->AddItem(std::move(duplicate));
    EXPECT_EQ(archive->Count(), 2);
    EXPECT_EQ(Join(events.lines), "confirm new.txt 0\nfailure PRESENT.TXT 0 0 7\n");

    // Declined: nothing is added.
    events.lines.clear();
    events.confirmItem = [](const std::string&) { return false; };
    auto declined = std::make_unique<TTestItem>();
    declined->SetEntryName("declined.txt");
    archive->AddItem(std::move(declined));
    EXPECT_EQ(archive->Count(), 2);

    // Replacing an existing entry instead.
    events.confirmItem = [](const std::string&) { return true; };
    // With sfReplaceExisting, the existing entry is marked paReplace instead of adding a second
    // one. Its disk name is set under the base directory with "\" separators.
    archive->SetStoreFlags({sfReplaceExisting});
    auto replacement = std::make_unique<TTestItem>();
    replacement->SetEntryName("present.txt");
    archive->AddItem(std::move(replacement));
    EXPECT_EQ(archive->Count(), 2);
    EXPECT_EQ(archive->Items(0)->PendingAction, paReplace);
    EXPECT_EQ(archive->Items(0)->DiskName(), Backslashed(out + "/present.txt"));
}

TEST_F(ArchiveTest, MoveItem)
{
    auto archive = Open({{"a.txt", "a"}, {"b.txt", "b"}});
    // The target name is already taken (case ignored), so the move fails with code 7 before any
    // confirmation, and the archive is not marked changed.
    archive->MoveItem(archive->Items(0), "B.TXT");
    EXPECT_EQ(Join(events.lines), "failure a.txt 4 0 7\n");
    EXPECT_FALSE(archive->HasChanges());

    events.lines.clear();
    // The new name goes through CleanName, which drops the leading "\\". The entry list is
    // rehashed so the entry is found only under its new name.
    archive->MoveItem(archive->Items(0), "\\moved\\c.txt");
    EXPECT_EQ(Join(events.lines), "confirm a.txt 4\n");
    EXPECT_EQ(archive->Items(0)->EntryName(), "moved\\c.txt");
    EXPECT_EQ(archive->Items(0)->PendingAction, paMove);
    EXPECT_EQ(archive->Entries().Find("moved\\c.txt"), 0);
    EXPECT_EQ(archive->Entries().Find("a.txt"), -1);
    EXPECT_TRUE(archive->HasChanges());
}

TEST_F(ArchiveTest, FreshenAtComparesTheDiskFilesStamp)
{
    auto archive = Open({{"disk.txt", "d"}, {"nowhere.txt", "n"}});
    const std::string diskFile = dir.WriteFile("out/disk.txt", "on disk");
    // Same stamp as the entry: nothing to freshen.
    const int32_t stamp = FileAge(diskFile);
    archive->Items(0)->SetDosDate(static_cast<uint16_t>(static_cast<uint32_t>(stamp) >> 16));
    archive->Items(0)->SetDosTime(static_cast<uint16_t>(stamp & 0xFFFF));
    // Equal stamps: no confirmation, no pending action, but the disk name is still filled in.
    archive->FreshenAt(0);
    EXPECT_TRUE(events.lines.empty());
    EXPECT_EQ(archive->Items(0)->PendingAction, paNone);
    EXPECT_EQ(archive->Items(0)->DiskName(), Backslashed(out + "/disk.txt"));

    // Flipping the lowest bit of the time makes the stamps differ, so the entry is confirmed with
    // type 3 and marked paFreshen.
    archive->Items(0)->SetDosTime(static_cast<uint16_t>((stamp & 0xFFFF) ^ 1));
    archive->FreshenAt(0);
    EXPECT_EQ(Join(events.lines), "confirm disk.txt 3\n");
    EXPECT_EQ(archive->Items(0)->PendingAction, paFreshen);

    // A disk file that cannot be read is a failure of that entry.
    events.lines.clear();
    // nowhere.txt has no file under `out`. That is a failure of this entry, with code 25, and it
    // stays paNone.
    archive->FreshenAt(1);
    EXPECT_EQ(Join(events.lines), "failure nowhere.txt 3 0 25\n");
    EXPECT_EQ(archive->Items(1)->PendingAction, paNone);
}

TEST_F(ArchiveTest, ReplaceAtFindsTheDiskFileInSubdirectoriesWithRecurse)
{
    auto archive = Open({{"deep.txt", "d"}, {"sub/direct.txt", "s"}});
    dir.WriteFile("out/one/two/deep.txt", "x");
    // sfRecurse makes a bare file name be searched in subdirectories of the base directory, so
    // deep.txt is found two levels down.
    archive->SetStoreFlags({sfRecurse});
    archive->ReplaceAt(0);
    EXPECT_EQ(archive->Items(0)->DiskName(), Backslashed(out + "/one/two/deep.txt"));
    EXPECT_EQ(archive->Items(0)->PendingAction, paReplace);
    // A name with a directory part is taken below the base directory as it is.
    archive->ReplaceAt(1);
    EXPECT_EQ(archive->Items(1)->DiskName(), Backslashed(out + "/sub/direct.txt"));
    EXPECT_EQ(Join(events.lines), "confirm deep.txt 5\nconfirm sub/direct.txt 5\n");
}

TEST_F(ArchiveTest, ChangesAreSavedAtOnceWithSaveEachChange)
{
    auto archive = Open({{"a.txt", "a"}});
    // Every accepted change is now followed at once by a save. The save confirms the write and
    // then raises, because this format cannot write.
    archive->SetSaveEachChange(true);
    auto item = std::make_unique<TTestItem>();
    item->SetEntryName("b.txt");
    // Saving means writing, which this program cannot do: the change is kept, the file untouched.
    EXPECT_THROW(archive->AddItem(std::move(item)), EAbException);
    EXPECT_EQ(Join(events.lines), "confirm b.txt 0\nconfirm write\n");
    EXPECT_TRUE(archive->HasChanges());
    EXPECT_EQ(archive->ArchiveState(), stIdle);
    EXPECT_EQ(ReadWholeFile(archiveFile), "archive bytes");
    // An entry with a pending action is saved before it is extracted.
    events.lines.clear();
    // The added entry still has a pending action, so extracting it first tries the save again.
    // Only "confirm write" appears, with no extraction events.
    EXPECT_THROW(archive->ExtractEntryAt(1, ""), EAbException);
    EXPECT_EQ(Join(events.lines), "confirm write\n");
}

}  // namespace
