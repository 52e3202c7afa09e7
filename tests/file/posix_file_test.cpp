// POSIX files on a real file system: data, positions, sticky errors, short
// writes, interrupted reads, byte-range and whole-file locks, control requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/ioctl.h"
#include "file/file_error_expectations.h"
#include "support/fresh_process.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

// Each test gets a fresh temporary directory and a posix_dir opened on it.
class PosixFileTest : public ::testing::Test {
protected:
    PosixFileTest() : dir(temp.Path()) {}

    // The file is created through the directory under test, optionally with range locking, and any
    // content is written with the Write helper. On failure, dir's error is printed and null is
    // returned, so every caller has to check the pointer.
    std::unique_ptr<rio_file> CreateFile(const char16_t* name, const std::string& content, bool lockRanges = false) {
        std::unique_ptr<rio_file> file(dir.Create(name, lockRanges, nullptr));
        EXPECT_NE(file, nullptr) << Common::FormatErrorUtf8(dir.LastError());
        if (file == nullptr) return file;
        // Empty content writes nothing, so the file stays at zero length.
        if (!content.empty()) Write(*file, content.data(), static_cast<std::uint32_t>(content.size()));
        EXPECT_FALSE(file->HasFailed()) << Common::FormatErrorUtf8(file->LastError());
        return file;
    }

    // temp is declared before dir because members are initialised in declaration order, and dir's
    // constructor needs temp.Path().
    TempDir temp;
    posix_dir dir;
};

// A single Read call, not a loop, so the result shows exactly what one call delivers. count starts
// at 99 rather than 0, so a Read that never sets it yields a wrongly sized string instead of
// passing by chance.
std::string ReadAll(i_file& file, std::uint32_t size) {
    std::string data(size, '\0');
    std::uint32_t count = 99;
    file.Read(data.data(), size, &count);
    data.resize(count);
    return data;
}

TEST_F(PosixFileTest, ReadsUpToTheEndThenNothingWithoutError) {
    const std::string content(40, 'a');
    CreateFile(u"forty", content);
    std::unique_ptr<ri_file> file(dir.OpenI(u"forty", false));
    ASSERT_NE(file, nullptr);

    // Asking for 100 bytes of a 40-byte file gives the 40 bytes without an error; the next read
    // gives 0 bytes, also without an error.
    EXPECT_EQ(ReadAll(*file, 100), content);
    EXPECT_FALSE(file->HasFailed());
    EXPECT_EQ(ReadAll(*file, 100), "");
    EXPECT_FALSE(file->HasFailed());
    // The exact-length read turns the short count into the end of the file.
    file->Rewind();
    char buffer[41];
    // The Read helper demands the full 41 bytes. Only 40 exist, and that shortfall is recorded as
    // the end of the file.
    Read(*file, buffer, sizeof buffer);
    ExpectFileError(file->LastError(), 0x40002, Msg::FileEndReached, "Read");
}

TEST_F(PosixFileTest, ZeroLengthTransfersTouchNothing) {
    // The name is "empty", but the file holds three bytes.
    auto file = CreateFile(u"empty", "abc");
    ASSERT_NE(file, nullptr);
    file->Seek(1);
    std::uint32_t count = 7;
    // A null buffer is accepted with length zero. count starts at 7 to prove that it is set back
    // to 0.
    file->Read(nullptr, 0, &count);
    EXPECT_EQ(count, 0u);
    count = 7;
    file->Write(nullptr, 0, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(file->HasFailed());
    // SeekRel(0) reports the current position; it is still 1, so the zero-length calls did not
    // move it.
    EXPECT_EQ(file->SeekRel(0), 1u);
}

TEST_F(PosixFileTest, PositionsAndSize) {
    auto file = CreateFile(u"positions", std::string(40, 'x'));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Seek(10), 10u);
    EXPECT_EQ(file->SeekRel(5), 15u);
    EXPECT_EQ(file->SeekRel(-15), 0u);
    // On the 40-byte file, SeekEnd(-3) gives 40 - 3 = 37.
    EXPECT_EQ(file->SeekEnd(-3), 37u);
    file->Seek(12);
    EXPECT_EQ(file->Size(), 40u);
    // Size is taken after a seek to 12, to show that asking for the size does not move the
    // position.
    EXPECT_EQ(file->SeekRel(0), 12u) << "Size must leave the position where it was";
    // Writing beyond the end grows the file; Truncate shrinks it again.
    file->Seek(100);
    // One byte written at 100 makes the size 101; bytes 40 to 99 are a gap.
    Write(*file, "z", 1);
    EXPECT_EQ(file->Size(), 101u);
    file->Truncate(20);
    EXPECT_EQ(file->Size(), 20u);
    EXPECT_FALSE(file->HasFailed());
    // A negative position is refused and recorded.
    EXPECT_EQ(file->SeekRel(-1000), 0u);
    ExpectFileError(file->LastError(), 0x40005, Msg::FileSeekError, "Seek");
}

TEST_F(PosixFileTest, DataWrittenIsReadBackThroughAnotherOpen) {
    std::string content;
    // i * 7 modulo 256 runs through every byte value because 7 is odd, so every value, zero
    // included, is round-tripped.
    for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>(i * 7));
    {
        auto file = CreateFile(u"data", content);
        ASSERT_NE(file, nullptr);
        // Flushing while the object is still alive lets a flush failure be checked before the
        // scope closes the file.
        file->Flush();
        EXPECT_FALSE(file->HasFailed());
    }
    // ReadWholeFile reads by path, outside posix_dir, so this checks what actually reached the
    // disk.
    EXPECT_EQ(ReadWholeFile(temp.File("data")), content);
    std::unique_ptr<ri_file> file(dir.OpenI(u"data", false));
    ASSERT_NE(file, nullptr);
    file->Seek(500);
    EXPECT_EQ(ReadAll(*file, 10), content.substr(500, 10));
}

TEST_F(PosixFileTest, FailureIsStickyButSeekStillMoves) {
    CreateFile(u"sticky", "0123456789");
    std::unique_ptr<ro_file> file(dir.OpenO(u"sticky", false));
    ASSERT_NE(file, nullptr);
    // A write-only descriptor refuses reads.
    auto* readable = dynamic_cast<i_file*>(file.get());
    ASSERT_NE(readable, nullptr);
    char buffer[4];
    std::uint32_t count = 9;
    readable->Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u);
    ExpectFileError(file->LastError(), 0x40001, Msg::FileReadError, "Read");
    // The pointer is kept so that later checks compare identity, which proves no later error
    // replaced the first.
    const Common::ErrorRecord* failure = file->LastError().chain;

    count = 9;
    file->Write("abc", 3, &count);
    EXPECT_EQ(count, 0u);
    // Truncate(0) would have emptied the file had it run; the content check below shows that
    // neither it nor the write did anything.
    file->Truncate(0);
    file->Flush();
    EXPECT_EQ(file->LastError().chain, failure) << "later operations must keep the first error";
    EXPECT_EQ(ReadWholeFile(temp.File("sticky")), "0123456789");

    // Seeking still works while the file holds an error, and the stored error stays unchanged.
    EXPECT_EQ(file->Seek(4), 4u);
    EXPECT_EQ(file->SeekRel(0), 4u);
    EXPECT_EQ(file->LastError().chain, failure);
    // Once the error is taken out the file works again.
    file->TakeLastError();
    Write(*file, "ab", 2);
    EXPECT_FALSE(file->HasFailed());
    EXPECT_EQ(ReadWholeFile(temp.File("sticky")), "0123ab6789");
}

TEST_F(PosixFileTest, WriteBeyondTheFileSizeLimitIsAShortCountNotAFailure) {
    auto file = CreateFile(u"limited", "");
    ASSERT_NE(file, nullptr);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // The file size limit is lowered to 100 bytes for the whole process.
    limited.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    const std::string content(250, 'q');
    std::uint32_t count = 0;
    // 250 bytes are asked for; the write stops at the limit with a count of 100, and HasFailed
    // stays false.
    file->Write(content.data(), static_cast<std::uint32_t>(content.size()), &count);
    const bool failed = file->HasFailed();
    // The position is now at the 100-byte limit, so nothing more can be written. The helper
    // demands all 10 bytes, and that shortfall is recorded as DiskFull.
    Write(*file, content.data(), 10);
    const Common::Error exactError = file->LastError();
    // The old limit is restored before any expectation is checked, so the checks below run without
    // the limit.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(count, 100u);
    EXPECT_FALSE(failed);
    ExpectFileError(exactError, 0x40004, Msg::DiskFull, "Write");
}

// volatile sig_atomic_t is the type that a signal handler may write.
volatile sig_atomic_t g_signalsSeen = 0;
void CountSignal(int) { g_signalsSeen = g_signalsSeen + 1; }

TEST_F(PosixFileTest, ReadInterruptedBySignalsIsResumed) {
    // Installs a process-wide handler, starts an interval timer and forks, so the test defers to
    // this helper and stops at once when it returns true.
    if (TestSupport::RerunAloneInFreshProcess()) return;
    const std::string fifo = temp.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read-write keeps the FIFO open without a second opener.
    std::unique_ptr<rio_file> file(dir.OpenIO(u"fifo", true));
    ASSERT_NE(file, nullptr) << Common::FormatErrorUtf8(dir.LastError());

    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = CountSignal;  // no SA_RESTART: a blocked read returns EINTR
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    // The data arrives from another process while a timer keeps interrupting.
    // The timer runs before the writer exists (a child does not inherit it), so
    // it has fired by the time the data comes, however the two are scheduled.
    g_signalsSeen = 0;
    // The first firing comes after 2 ms and then every 2 ms after that. The child sleeps 40 ms
    // before it writes, so about twenty signals arrive while the read is blocked.
    itimerval every2ms{};
    every2ms.it_interval.tv_usec = 2000;
    every2ms.it_value.tv_usec = 2000;
    setitimer(ITIMER_REAL, &every2ms, nullptr);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // After fork, the child uses only open, write and _exit, so no test framework state or
    // destructors run in it. It exits with 0 only if all 10 bytes were written.
    if (writer == 0) {
        usleep(40000);
        const int out = open(fifo.c_str(), O_WRONLY);
        _exit(out >= 0 && write(out, "0123456789", 10) == 10 ? 0 : 1);
    }

    // This blocks on the empty FIFO. Every SIGALRM breaks it off with EINTR, so it returns all 10
    // bytes without an error only if the file layer retries.
    const std::string data = ReadAll(*file, 10);

    // The timer is stopped and the old handler restored before waiting, so no further signals are
    // counted.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    int status = 0;
    // waitpid can itself be interrupted by a pending SIGALRM, so it is retried. A status of 0
    // means the child exited normally with code 0.
    while (waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(g_signalsSeen, 0);
    EXPECT_FALSE(file->HasFailed()) << Common::FormatErrorUtf8(file->LastError());
    EXPECT_EQ(data, "0123456789");
}

TEST_F(PosixFileTest, WholeFileLockKeepsOtherWritersOutAndContentIntact) {
    auto holder = CreateFile(u"locked", "precious");
    ASSERT_NE(holder, nullptr);

    // Both ways of opening for writing are refused while holder is open. For Create, the content
    // check shows that it did not empty the file before the refusal.
    for (bool viaCreate : {false, true}) {
        SCOPED_TRACE(viaCreate ? "Create" : "OpenO");
        std::unique_ptr<file_object> second(viaCreate ? static_cast<file_object*>(dir.Create(u"locked", false, nullptr))
                                                      : dir.OpenO(u"locked", false));
        EXPECT_EQ(second, nullptr);
        ExpectFileError(dir.LastError(), 0x40014, Msg::FileAccessDenied, "Open");
        ASSERT_NE(dir.LastError().chain->next, nullptr);
        // The outer access-denied error carries the lock failure, kind 0x40017, as its reason.
        EXPECT_EQ(dir.LastError().chain->next->kind, 0x40017u);
        EXPECT_EQ(ReadWholeFile(temp.File("locked")), "precious");
    }
    // Range locks do nothing on a file that holds the whole-file lock.
    holder->LockExclusive(0, 4, false);
    holder->Unlock(0, 4);
    EXPECT_FALSE(holder->HasFailed());

    // Closing holder releases its lock, after which Create succeeds and empties the file.
    holder.reset();
    std::unique_ptr<rio_file> reopened(dir.Create(u"locked", false, nullptr));
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Size(), 0u) << "Create empties the file once the lock is held";
}

TEST_F(PosixFileTest, ReadersShareTheWholeFileLock) {
    CreateFile(u"shared", "text");
    std::unique_ptr<ri_file> first(dir.OpenI(u"shared", false));
    std::unique_ptr<ri_file> second(dir.OpenI(u"shared", false));
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    // Two readers share the lock, but a writer is refused with the same kind as in the test above.
    std::unique_ptr<ro_file> writer(dir.OpenO(u"shared", false));
    EXPECT_EQ(writer, nullptr);
    EXPECT_EQ(dir.LastError().Kind(), 0x40014u);
}

TEST_F(PosixFileTest, RangeLocksConflictBetweenOpensOfOneFile) {
    CreateFile(u"ranges", std::string(64, 'r'));
    std::unique_ptr<rio_file> first(dir.OpenIO(u"ranges", true));
    std::unique_ptr<rio_file> second(dir.OpenIO(u"ranges", true));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // The exclusive lock covers bytes 0 to 9.
    first->LockExclusive(0, 10, false);
    EXPECT_FALSE(first->HasFailed());
    // Bytes 5 to 14 overlap 0 to 9. With waiting off, the request fails at once and leaves the
    // lock failure.
    second->LockShared(5, 10, false);
    ExpectFileError(second->LastError(), 0x40017, Msg::FileLockFailed, "DoLockFileHandle");
    second->TakeLastError();
    // Bytes 10 to 19 only touch 0 to 9 at the boundary, so this lock is granted.
    second->LockShared(10, 10, false);
    EXPECT_FALSE(second->HasFailed()) << "ranges that do not overlap do not conflict";

    // A waiting request goes through once the holder unlocks.
    std::atomic<bool> granted{false};
    // The waiter asks for bytes 0 to 4 with waiting on and blocks behind first's lock. The main
    // thread uses only first until join, so second is touched by one thread at a time.
    std::thread waiter([&] {
        second->LockExclusive(0, 5, true);
        granted = true;
    });
    // After 50 ms the check can only show that the lock has not yet been granted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(granted);
    first->Unlock(0, 10);
    waiter.join();
    EXPECT_TRUE(granted);
    EXPECT_FALSE(first->HasFailed());
    EXPECT_FALSE(second->HasFailed()) << Common::FormatErrorUtf8(second->LastError());
}

TEST_F(PosixFileTest, FreedRangeBecomesAHoleWithoutASector) {
    // With kChunk at 64 KiB, the file is 196608 bytes and the middle chunk, bytes 65536 to 131071,
    // is freed.
    constexpr std::uint32_t kChunk = 1 << 16;
    auto file = CreateFile(u"sparse", std::string(3 * kChunk, 's'));
    ASSERT_NE(file, nullptr);
    file->Flush();

    FreeRangeRequest freeRange{};
    SetIoctlCode(&freeRange, IoctlCodes::kFreeRange);
    freeRange.offset = kChunk;
    freeRange.length = kChunk;
    file->IOCTL(&freeRange);
    ASSERT_FALSE(file->HasFailed()) << Common::FormatErrorUtf8(file->LastError());
    EXPECT_EQ(file->Size(), 3u * kChunk) << "the size is kept";
    file->Seek(kChunk + 100);
    // Reading at 65636, inside the freed range, gives zero bytes while the size stays the same.
    EXPECT_EQ(ReadAll(*file, 4), std::string(4, '\0'));

    PhysicalSectorRequest sector{};
    SetIoctlCode(&sector, IoctlCodes::kGetPhysicalSector);
    // A position inside the freed range has no sector, which the request reports as all ones.
    file->Seek(kChunk + 1000);
    file->IOCTL(&sector);
    // If the request fails, the errno reason sits in the size field of the second record. EPERM
    // there makes the test skip instead of fail.
    if (file->HasFailed() && file->LastError().chain->next != nullptr &&
        file->LastError().chain->next->size == EPERM)
        GTEST_SKIP() << "block maps need CAP_SYS_RAWIO here";
    ASSERT_FALSE(file->HasFailed()) << Common::FormatErrorUtf8(file->LastError());
    EXPECT_EQ(sector.sector, ~std::uint64_t{0});

    // Position 1124 lies in the first chunk, which still has data, so a real sector is reported
    // with at least one sector left.
    file->Seek(1024 + 100);
    file->IOCTL(&sector);
    ASSERT_FALSE(file->HasFailed());
    EXPECT_NE(sector.sector, ~std::uint64_t{0});
    EXPECT_GE(sector.sectorsLeft, 1u);
    // Sectors of one block are consecutive.
    const PhysicalSectorRequest first = sector;
    // 1024 + 512 + 100 is exactly one 512-byte sector past the last query. When the block had more
    // than one sector left, the answer is the next sector with one fewer left.
    file->Seek(1024 + 512 + 100);
    file->IOCTL(&sector);
    if (first.sectorsLeft > 1) {
        EXPECT_EQ(sector.sector, first.sector + 1);
        EXPECT_EQ(sector.sectorsLeft, first.sectorsLeft - 1);
    }
}

TEST_F(PosixFileTest, ControlRequests) {
    auto file = CreateFile(u"control", "start");
    ASSERT_NE(file, nullptr);

    // Raw control calls report through the request only.
    RawControlRequest raw{};
    SetIoctlCode(&raw, IoctlCodes::kRawControl);
    raw.command = 0x5401;  // TCGETS: a regular file is no terminal
    file->IOCTL(&raw);
    // The system's refusal goes into raw.result and raw.errorNumber only, so the file is not
    // marked as failed.
    EXPECT_FALSE(file->HasFailed());
    EXPECT_EQ(raw.result, -1);
    EXPECT_EQ(raw.errorNumber, ENOTTY);

    // Times in milliseconds since the epoch.
    FileTimesRequest times{};
    SetIoctlCode(&times, IoctlCodes::kSetFileTimes);
    // 1500000000123 ms splits into 1500000000 seconds and 123 ms, which is 123000000 ns. The
    // access time's nanoseconds are not checked.
    times.modificationTime = 1500000000123;
    times.accessTime = 1400000000456;
    file->IOCTL(&times);
    EXPECT_FALSE(file->HasFailed());
    struct stat status {};
    ASSERT_EQ(stat(temp.File("control").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 123000000);
    EXPECT_EQ(status.st_atim.tv_sec, 1400000000);

    // Append mode: every write goes to the end whatever the position.
    AppendModeRequest append{};
    SetIoctlCode(&append, IoctlCodes::kSetAppendMode);
    file->IOCTL(&append);
    // The seek to 0 is ignored by append mode, so "+end" lands after "start".
    file->Seek(0);
    Write(*file, "+end", 4);
    EXPECT_FALSE(file->HasFailed());
    EXPECT_EQ(ReadWholeFile(temp.File("control")), "start+end");

    // Four zeroed words carrying an unknown code must be refused as not supported.
    std::uint32_t unknown[4] = {};
    SetIoctlCode(unknown, IoctlCode("ZZZZ"));
    file->IOCTL(unknown);
    ExpectFileError(file->LastError(), 0x4000E, Msg::OperationNotSupported, "IOCTL");
}

}  // namespace
