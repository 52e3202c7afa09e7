/*
 * Tests the descriptor registry: GetDescriptor opens files, LinuxExRangeLock keeps per-descriptor
 * range locks and turns them into system record locks, and LinuxExClose releases a descriptor's
 * locks. Conflicts are checked in two ways: between descriptors of this process through the
 * registry, and from a forked child that tries a plain fcntl lock, because only another process
 * sees the system locks. A closed descriptor whose file still has other locks is parked, meaning
 * it is kept open, and a later open of that file hands it back. Several closes are run with
 * allocation failing, and the lock log's level and output are checked in separate processes.
 */
#include "core/linex/descriptor_registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/no_memory.h"
#include "core/linex/lock_log.h"
#include "support/failing_allocation.h"
#include "support/temp_dir.h"

using namespace TestSupport;

// Per-thread flag for the failing-allocation support, so only the calling thread's allocations are
// affected.
thread_local bool CommonTesting::noMemory = false;

// Defined here for the failing-allocation support; it answers from the calling thread's flag.
bool AllocationFailsNow() { return CommonTesting::noMemory; }

namespace {

// Used for ranges whose start plus length passes the int64 limit.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// Pairs the return value with errno so that a failed expectation prints both values.
struct LockOutcome {
    int result;
    int error;
    bool operator==(const LockOutcome&) const = default;
};

// Lets gtest print an outcome in failure messages.
std::ostream& operator<<(std::ostream& out, const LockOutcome& outcome) {
    return out << "{result " << outcome.result << ", errno " << outcome.error << "}";
}

constexpr LockOutcome kLocked{0, 0};
// The non-waiting F_SETLK answer to a conflicting request.
constexpr LockOutcome kConflict{-1, EAGAIN};

// Builds an absolute (SEEK_SET) record; a length of 0 means from start to the end of the file and
// beyond. Without a command argument the request does not wait.
LockOutcome RangeLock(int fd, int type, std::int64_t start, std::int64_t len, int command = F_SETLK64) {
    struct flock64 record {};
    record.l_type = static_cast<short>(type);
    record.l_whence = SEEK_SET;
    record.l_start = start;
    record.l_len = len;
    // Cleared first so that a failure which sets no errno shows as 0, not as a stale value.
    errno = 0;
    int result = LinuxExRangeLock(fd, command, &record);
    return {result, result == 0 ? 0 : errno};
}

// What another process sees of this process's system locks: whether its own
// record lock of the range would be granted.
enum class Foreign { kGranted, kBusy, kError };

// The child opens the path itself and asks fcntl without waiting. Its exit code carries the
// answer: 0 granted, 1 busy (POSIX allows both EAGAIN and EACCES), 2 another error, 3 open failed.
// _exit skips handlers the child inherited from gtest, and the child's lock dies with it.
Foreign ForeignLock(const std::string& path, int type, std::int64_t start, std::int64_t len) {
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0)
            _exit(3);
        struct flock64 record {};
        record.l_type = static_cast<short>(type);
        record.l_whence = SEEK_SET;
        record.l_start = start;
        record.l_len = len;
        if (fcntl(fd, F_SETLK64, &record) == 0)
            _exit(0);
        _exit(errno == EAGAIN || errno == EACCES ? 1 : 2);
    }
    int status = 0;
    // A failed fork, a failed wait or an abnormal end all count as kError.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return Foreign::kError;
    switch (WEXITSTATUS(status)) {
        case 0: return Foreign::kGranted;
        case 1: return Foreign::kBusy;
        default: return Foreign::kError;
    }
}

class DescriptorRegistry : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("data");
        // 200 bytes, so every range the tests lock lies inside the file, unless its length is 0.
        WriteWholeFile(path_, std::string(200, 'x'));
    }
    // Closes what a test left open through LinuxExClose, so the registry handles those closes too.
    void TearDown() override {
        for (int fd : open_)
            LinuxExClose(fd);
    }

    // An empty path means the fixture's file; the 0644 mode matters only with O_CREAT. Only
    // successful opens are recorded for TearDown.
    int Open(int flags = O_RDWR, const std::string& path = {}) {
        int fd = GetDescriptor(path.empty() ? path_.c_str() : path.c_str(), flags, 0644);
        EXPECT_GE(fd, 0) << "errno " << errno;
        if (fd >= 0)
            open_.push_back(fd);
        return fd;
    }
    int Close(int fd) {
        // Removed from the list first so that TearDown does not close the descriptor a second
        // time.
        std::erase(open_, fd);
        return LinuxExClose(fd);
    }
    // A close runs in destructors, where std::bad_alloc ends the process: it
    // must need no memory at all.
    void CloseWithoutMemory(int fd) {
        int result = -1;
        int error = 0;
        // ended is false when the lambda needed memory; errno is taken inside, before other calls
        // can change it.
        const bool ended = CommonTesting::RunWithoutMemory([&] {
            result = Close(fd);
            error = errno;
        });
        EXPECT_TRUE(ended) << "the close of " << fd << " needed memory";
        EXPECT_EQ(result, 0) << "errno " << error;
    }
    Foreign Other(int type, std::int64_t start, std::int64_t len) { return ForeignLock(path_, type, start, len); }

    TempDir dir_;
    std::string path_;
    std::vector<int> open_;
};

TEST_F(DescriptorRegistry, ExclusiveLockShutsOutOtherDescriptorsAndProcesses) {
    const int first = Open();
    const int second = Open();
    // first holds bytes 10 to 29.
    ASSERT_EQ(RangeLock(first, F_WRLCK, 10, 20), kLocked);
    for (int type : {F_WRLCK, F_RDLCK}) {
        // 0+15 reaches byte 14, and 29 with length 0 starts on the last held byte, so both overlap
        // for either lock type.
        EXPECT_EQ(RangeLock(second, type, 0, 15), kConflict) << type;
        EXPECT_EQ(RangeLock(second, type, 29, 0), kConflict) << type;
    }
    // Bytes 30 to 34 start where first's range ends, so nothing overlaps.
    EXPECT_EQ(RangeLock(second, F_WRLCK, 30, 5), kLocked);  // touching, not overlapping
    EXPECT_EQ(Other(F_RDLCK, 15, 1), Foreign::kBusy);

    ASSERT_EQ(RangeLock(first, F_UNLCK, 10, 20), kLocked);
    EXPECT_EQ(RangeLock(second, F_WRLCK, 0, 30), kLocked);
    ASSERT_EQ(RangeLock(second, F_UNLCK, 0, 30), kLocked);
    ASSERT_EQ(RangeLock(second, F_UNLCK, 30, 5), kLocked);
    // With every range unlocked, no system lock is left anywhere in the file.
    EXPECT_EQ(Other(F_WRLCK, 0, 0), Foreign::kGranted);
}

TEST_F(DescriptorRegistry, SharedHoldersKeepTheSystemLockUntilTheLastOneLeaves) {
    const int first = Open();
    const int second = Open();
    ASSERT_EQ(RangeLock(first, F_RDLCK, 0, 100), kLocked);
    ASSERT_EQ(RangeLock(second, F_RDLCK, 40, 20), kLocked);
    // Two shared holders let another reader in but keep writers out.
    EXPECT_EQ(Other(F_RDLCK, 0, 100), Foreign::kGranted);
    EXPECT_EQ(Other(F_WRLCK, 0, 1), Foreign::kBusy);

    ASSERT_EQ(RangeLock(first, F_UNLCK, 0, 100), kLocked);
    // After first leaves, only second's bytes 40 to 59 stay locked, so both sides of them are free
    // while byte 45 stays busy.
    EXPECT_EQ(Other(F_WRLCK, 0, 40), Foreign::kGranted);
    EXPECT_EQ(Other(F_WRLCK, 60, 40), Foreign::kGranted);
    EXPECT_EQ(Other(F_WRLCK, 45, 1), Foreign::kBusy);

    ASSERT_EQ(RangeLock(second, F_UNLCK, 40, 20), kLocked);
    EXPECT_EQ(Other(F_WRLCK, 0, 0), Foreign::kGranted);
}

TEST_F(DescriptorRegistry, SameDescriptorSharedTwiceNeedsTwoUnlocks) {
    const int fd = Open();
    ASSERT_EQ(RangeLock(fd, F_RDLCK, 5, 10), kLocked);
    // Locking the same range twice on one descriptor is counted, not merged.
    ASSERT_EQ(RangeLock(fd, F_RDLCK, 5, 10), kLocked);
    ASSERT_EQ(RangeLock(fd, F_UNLCK, 5, 10), kLocked);
    EXPECT_EQ(Other(F_WRLCK, 5, 10), Foreign::kBusy);
    ASSERT_EQ(RangeLock(fd, F_UNLCK, 5, 10), kLocked);
    EXPECT_EQ(Other(F_WRLCK, 5, 10), Foreign::kGranted);
    // A third unlock finds nothing held and is refused with EINVAL.
    EXPECT_EQ(RangeLock(fd, F_UNLCK, 5, 10), (LockOutcome{-1, EINVAL}));
}

TEST_F(DescriptorRegistry, SharedHolderConflictsWithItsOwnExclusiveRequest) {
    const int fd = Open();
    ASSERT_EQ(RangeLock(fd, F_RDLCK, 0, 50), kLocked);
    // Within one process fcntl would simply convert the lock; here the descriptor's own shared
    // hold blocks its exclusive request, even when the overlap is only byte 49.
    EXPECT_EQ(RangeLock(fd, F_WRLCK, 0, 50), kConflict);
    EXPECT_EQ(RangeLock(fd, F_WRLCK, 49, 10), kConflict);
}

TEST_F(DescriptorRegistry, UnlockMustNameTheLockedRangeExactly) {
    const int fd = Open();
    ASSERT_EQ(RangeLock(fd, F_WRLCK, 0, 100), kLocked);
    // A partial range and a range open to the end are both refused, and the whole lock stays in
    // place.
    EXPECT_EQ(RangeLock(fd, F_UNLCK, 0, 50), (LockOutcome{-1, EINVAL}));
    EXPECT_EQ(RangeLock(fd, F_UNLCK, 0, 0), (LockOutcome{-1, EINVAL}));
    EXPECT_EQ(Other(F_RDLCK, 0, 50), Foreign::kBusy);
    EXPECT_EQ(RangeLock(fd, F_UNLCK, 0, 100), kLocked);
}

// Regions are kept in start order; a long region that starts before several
// shorter ones must still be seen by conflicts and by partial unlocking.
TEST_F(DescriptorRegistry, EveryOverlappingRegionCountsNotOnlyTheNearestOne) {
    const int wide = Open();
    const int low = Open();
    const int middle = Open();
    const int writer = Open();
    ASSERT_EQ(RangeLock(wide, F_RDLCK, 0, 100), kLocked);
    ASSERT_EQ(RangeLock(low, F_RDLCK, 10, 10), kLocked);
    ASSERT_EQ(RangeLock(middle, F_RDLCK, 30, 10), kLocked);

    // Bytes 50 to 59 lie only inside the wide region, which starts before low and middle.
    EXPECT_EQ(RangeLock(writer, F_WRLCK, 50, 10), kConflict);
    EXPECT_EQ(RangeLock(writer, F_WRLCK, 99, 0), kConflict);

    ASSERT_EQ(RangeLock(middle, F_UNLCK, 30, 10), kLocked);
    // Unlocking middle must not release bytes that wide covers as well.
    EXPECT_EQ(Other(F_WRLCK, 30, 10), Foreign::kBusy) << "the wide region still holds these bytes";

    ASSERT_EQ(RangeLock(wide, F_UNLCK, 0, 100), kLocked);
    EXPECT_EQ(Other(F_WRLCK, 30, 10), Foreign::kGranted);
    // low still holds bytes 10 to 19 once wide and middle have gone.
    EXPECT_EQ(Other(F_WRLCK, 10, 10), Foreign::kBusy);
    EXPECT_EQ(RangeLock(writer, F_WRLCK, 50, 10), kLocked);
}

TEST_F(DescriptorRegistry, ClosingOneOpenKeepsTheLocksOfTheOthers) {
    const int holder = Open();
    const int reader = Open(O_RDONLY);
    ASSERT_EQ(RangeLock(holder, F_WRLCK, 0, 10), kLocked);
    char buffer[16];
    // Reading moves the offset to 16, so the check after reopening shows the descriptor was
    // rewound.
    ASSERT_EQ(read(reader, buffer, sizeof(buffer)), 16);

    // A real close would drop every fcntl lock this process holds on the file, holder's included,
    // so the descriptor is parked instead.
    ASSERT_EQ(Close(reader), 0);
    EXPECT_EQ(Other(F_RDLCK, 0, 10), Foreign::kBusy);

    // The parked descriptor comes back, rewound, for the same access mode.
    const int again = Open(O_RDONLY);
    // The same access mode gets the parked descriptor number back.
    EXPECT_EQ(again, reader);
    EXPECT_EQ(lseek(again, 0, SEEK_CUR), 0);
    EXPECT_EQ(RangeLock(again, F_RDLCK, 0, 10), kConflict);

    ASSERT_EQ(Close(holder), 0);
    // Closing the last holder releases the remaining system lock, even though again is still open.
    EXPECT_EQ(Other(F_WRLCK, 0, 0), Foreign::kGranted);
}

TEST_F(DescriptorRegistry, ClosingReleasesEveryLevelOfASharedLock) {
    const int holder = Open();
    const int other = Open();
    ASSERT_EQ(RangeLock(other, F_RDLCK, 100, 10), kLocked);
    ASSERT_EQ(RangeLock(holder, F_RDLCK, 0, 10), kLocked);
    ASSERT_EQ(RangeLock(holder, F_RDLCK, 0, 10), kLocked);
    ASSERT_EQ(Close(holder), 0);
    // Both shared levels of holder on bytes 0 to 9 went away with its close, so other gets an
    // exclusive lock there.
    EXPECT_EQ(RangeLock(other, F_WRLCK, 0, 10), kLocked);
    EXPECT_EQ(Other(F_WRLCK, 0, 10), Foreign::kBusy);
}

TEST_F(DescriptorRegistry, ClosingTheLastHolderNeedsNoMemory) {
    const int holder = Open();
    const int idle = Open();
    // Exclusive, shared twice, and shared over part of that.
    const struct {
        int type;
        std::int64_t start, len;
    } regions[] = {{F_WRLCK, 0, 10}, {F_RDLCK, 20, 10}, {F_RDLCK, 20, 10}, {F_RDLCK, 25, 15}};
    for (const auto& region : regions)
        ASSERT_EQ(RangeLock(holder, region.type, region.start, region.len), kLocked);

    CloseWithoutMemory(holder);
    // With no lock left in the file, the close really closes the descriptor and F_GETFD fails.
    EXPECT_EQ(fcntl(holder, F_GETFD), -1) << "closed with no lock left to protect";
    EXPECT_EQ(Other(F_WRLCK, 0, 0), Foreign::kGranted);
    EXPECT_EQ(RangeLock(idle, F_WRLCK, 0, 0), kLocked);
}

// The others' locks keep the closed descriptors open: parking them, again
// after they were reused, takes room that their opens reserved.
TEST_F(DescriptorRegistry, ParkingADescriptorNeedsNoMemory) {
    const int holder = Open();
    // holder keeps bytes 100 to 109 locked, so the later closes must park their descriptors rather
    // than close them.
    ASSERT_EQ(RangeLock(holder, F_WRLCK, 100, 10), kLocked);
    const int reader = Open(O_RDONLY);
    const int writer = Open();
    ASSERT_EQ(RangeLock(reader, F_RDLCK, 0, 10), kLocked);
    ASSERT_EQ(RangeLock(writer, F_WRLCK, 20, 10), kLocked);

    // Round 0 parks freshly opened descriptors; round 1 parks them again after reopening has
    // handed them back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "opened afresh" : "reused");
        CloseWithoutMemory(reader);
        CloseWithoutMemory(writer);
        // The parked descriptors' own locks are released even though the descriptors stay open.
        EXPECT_EQ(Other(F_WRLCK, 0, 100), Foreign::kGranted);
        EXPECT_EQ(Other(F_RDLCK, 100, 10), Foreign::kBusy);
        ASSERT_EQ(Open(O_RDONLY), reader) << "not parked";
        ASSERT_EQ(Open(), writer) << "not parked";
    }
}

TEST_F(DescriptorRegistry, ReusedDescriptorHonoursTruncateAndAppend) {
    const int holder = Open();
    // One held byte keeps the file locked, so every close below parks its descriptor.
    ASSERT_EQ(RangeLock(holder, F_RDLCK, 0, 1), kLocked);

    const int appender = Open(O_WRONLY | O_APPEND);
    ASSERT_EQ(Close(appender), 0);
    const int writer = Open(O_WRONLY);
    ASSERT_EQ(writer, appender) << "parked descriptor not reused";
    ASSERT_EQ(write(writer, "ab", 2), 2);
    // Without O_APPEND the write lands at offset 0, so "ab" overwrites the first two x bytes.
    EXPECT_EQ(ReadWholeFile(path_).substr(0, 3), "abx") << "O_APPEND of the earlier open leaked";

    ASSERT_EQ(Close(writer), 0);
    const int truncating = Open(O_WRONLY | O_TRUNC);
    ASSERT_EQ(truncating, writer);
    // Reopening with O_TRUNC empties the file even though the descriptor is a parked one.
    EXPECT_EQ(ReadWholeFile(path_), "");

    ASSERT_EQ(write(truncating, "12", 2), 2);
    ASSERT_EQ(Close(truncating), 0);
    const int appending = Open(O_WRONLY | O_APPEND);
    ASSERT_EQ(appending, truncating);
    ASSERT_EQ(write(appending, "34", 2), 2);
    // "12" was written at the start of the empty file, and the appending reuse adds "34" at its
    // end.
    EXPECT_EQ(ReadWholeFile(path_), "1234");
}

TEST_F(DescriptorRegistry, HardLinkedPathsShareTheirLocks) {
    const std::string link = dir_.File("link");
    ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
    const int first = Open();
    const int second = Open(O_RDWR, link);
    ASSERT_EQ(RangeLock(first, F_WRLCK, 0, 0), kLocked);
    // A lock from 0 to the end on one path blocks even byte 500 through the other path, so the
    // registry treats both paths as one file.
    EXPECT_EQ(RangeLock(second, F_RDLCK, 500, 1), kConflict);
}

TEST_F(DescriptorRegistry, WaitingRequestIsGrantedWhenAnotherProcessLetsGo) {
    const int fd = Open();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        int own = open(path_.c_str(), O_RDWR);
        struct flock64 record {};
        record.l_type = F_WRLCK;
        record.l_whence = SEEK_SET;
        // The child's waiting write lock from 0 to the end is held until the child exits.
        if (own < 0 || fcntl(own, F_SETLKW64, &record) != 0)
            _exit(3);
        if (write(ready[1], "r", 1) != 1)
            _exit(3);
        // Let go only once the kernel lists the parent as blocked on us.
        const std::string waiter = " " + std::to_string(parent) + " ";
        // /proc/locks marks blocked requests with "->"; the child looks for one from the parent's
        // pid, polling every 500 µs for about 10 s before giving up with code 4.
        for (int attempt = 0; attempt < 20000; ++attempt) {
            std::ifstream locks("/proc/locks");
            std::string line;
            while (std::getline(locks, line)) {
                if (line.find("->") != std::string::npos && line.find(waiter) != std::string::npos)
                    _exit(0);  // exiting drops the lock
            }
            usleep(500);
        }
        _exit(4);
    }
    ASSERT_GT(child, 0);
    // Closing the parent's write end means a child that dies before writing gives end of file, so
    // read returns 0 instead of hanging.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(RangeLock(fd, F_RDLCK, 0, 10), kConflict);
    // This waiting request blocks until the child exits and drops its lock.
    EXPECT_EQ(RangeLock(fd, F_RDLCK, 0, 10, F_SETLKW64), kLocked);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child saw no waiter, status " << status;
}

TEST_F(DescriptorRegistry, RefusesBadRequests) {
    const int fd = Open();
    // A null record fails with EFAULT.
    EXPECT_EQ(LinuxExRangeLock(fd, F_SETLK64, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    struct flock64 record {};
    record.l_type = F_RDLCK;
    record.l_whence = SEEK_SET;
    // Queries are not supported, and neither is SEEK_CUR below; both give EOPNOTSUPP.
    EXPECT_EQ(LinuxExRangeLock(fd, F_GETLK64, &record), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    record.l_whence = SEEK_CUR;
    EXPECT_EQ(LinuxExRangeLock(fd, F_SETLK64, &record), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);

    struct RangeCase {
        std::int64_t start;
        std::int64_t len;
        int error;
    };
    // Each row gives the errno expected for that start and length; 10 plus kLargest passes the
    // int64 limit.
    const RangeCase ranges[] = {
        {-1, 10, EINVAL},
        {kLargest, 0, EINVAL},
        {10, -5, EINVAL},
        {10, kLargest, EOVERFLOW},
    };
    for (const RangeCase& c : ranges)
        EXPECT_EQ(RangeLock(fd, F_RDLCK, c.start, c.len), (LockOutcome{-1, c.error})) << c.start << "+" << c.len;
    EXPECT_EQ(RangeLock(fd, F_RDLCK, kLargest - 1, 0), kLocked);

    // A descriptor the registry does not know gives EBADF, for a lock and for a close alike.
    EXPECT_EQ(RangeLock(12345, F_RDLCK, 0, 1), (LockOutcome{-1, EBADF}));
    errno = 0;
    EXPECT_EQ(LinuxExClose(12345), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(DescriptorRegistry, OpenFailuresKeepTheirErrno) {
    errno = 0;
    // A failed open keeps the errno of the underlying open.
    EXPECT_EQ(GetDescriptor(dir_.File("missing").c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(GetDescriptor(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    const int created = Open(O_RDWR | O_CREAT | O_EXCL, dir_.File("new"));
    EXPECT_GE(created, 0);
}

TEST_F(DescriptorRegistry, ClosedDescriptorIsNoLongerKnown) {
    const int fd = Open();
    ASSERT_EQ(Close(fd), 0);
    // With no locks anywhere in the file the close is real, and the registry forgets the
    // descriptor as well.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open without any lock to protect";
    EXPECT_EQ(RangeLock(fd, F_RDLCK, 0, 1), (LockOutcome{-1, EBADF}));
    EXPECT_EQ(LinuxExClose(fd), -1);
}

TEST(LockLogLevel, ParsesTheEnvironmentValue) {
    // Only these cases are checked: no value or an empty one turns logging off, "full" or "F"
    // selects full, and the other values select errors.
    EXPECT_EQ(Linex::ParseLockLogLevel(nullptr), Linex::kLockLogOff);
    EXPECT_EQ(Linex::ParseLockLogLevel(""), Linex::kLockLogOff);
    EXPECT_EQ(Linex::ParseLockLogLevel("full"), Linex::kLockLogFull);
    EXPECT_EQ(Linex::ParseLockLogLevel("F"), Linex::kLockLogFull);
    EXPECT_EQ(Linex::ParseLockLogLevel("1"), Linex::kLockLogErrors);
    EXPECT_EQ(Linex::ParseLockLogLevel("yes, full"), Linex::kLockLogErrors);
}

// The level is read once per process, so each case runs in a fresh copy of
// the test program; the child checks its own standard error.
class LockLogProcess : public testing::Test {
protected:
    // The threadsafe style runs each death test in a fresh run of the test program, so the child
    // reads LX_SUPP_LOG anew.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Unset so that the variable does not reach later tests in the parent.
    void TearDown() override { unsetenv("LX_SUPP_LOG"); }

    // Runs a few registry calls with standard error captured and exits 0 when
    // the lines are what the level asks for.
    [[noreturn]] static void RunAndCheck(bool full) {
        // stderr is pointed at a temporary file so the child can read back what the registry
        // wrote; exit codes 5 and 6 mark setup failures and 7 wrong output.
        FILE* capture = std::tmpfile();
        if (capture == nullptr || dup2(fileno(capture), STDERR_FILENO) < 0)
            std::_Exit(5);
        const int fd = GetDescriptor("/dev/null", O_RDWR, 0);
        // The second close of the same descriptor must fail, which produces the error line.
        if (fd < 0 || RangeLock(fd, F_WRLCK, 0, 10) != kLocked || RangeLock(fd, F_UNLCK, 0, 10) != kLocked ||
            LinuxExClose(fd) != 0 || LinuxExClose(fd) != -1)
            std::_Exit(6);
        std::rewind(capture);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), capture) != nullptr)
            text += buffer;
        const std::string prefix = ":[" + std::to_string(getpid()) + ":";
        const bool hasError =
            text.find(prefix) != std::string::npos && text.find("] LinuxExClose:Line = ") != std::string::npos &&
            text.find(", Error = " + std::to_string(EBADF) + ", name = (invalid fd)\n") != std::string::npos;
        // These lines trace the lock call and its record, and only the full level writes them.
        const bool hasTrace =
            text.find("] LinuxExRangeLock:called with fd = " + std::to_string(fd) + ", name = /dev/null\n") !=
                std::string::npos &&
            text.find("] DumpFlockStruct:calling fcntl for : LockType F_WRLCK, whence SEEK_SET, start 0, len 10\n") !=
                std::string::npos;
        // The error lines are expected at every level; the trace must appear exactly when full is
        // set.
        std::_Exit(hasError && hasTrace == full ? 0 : 7);
    }
};

TEST_F(LockLogProcess, FullLevelTracesEveryOperation) {
    setenv("LX_SUPP_LOG", "full", 1);
    EXPECT_EXIT(RunAndCheck(true), testing::ExitedWithCode(0), "");
}

TEST_F(LockLogProcess, OtherValuesWriteOnlyFailures) {
    setenv("LX_SUPP_LOG", "on", 1);
    EXPECT_EXIT(RunAndCheck(false), testing::ExitedWithCode(0), "");
}

// The lines of a close name the file, whose path is longer than any string
// holds without memory of its own; a close must not need it all the same.
TEST_F(LockLogProcess, TracingACloseNeedsNoMemory) {
    // stderr goes to /dev/null, so only the return values and the need for memory are checked.
    setenv("LX_SUPP_LOG", "full", 1);
    EXPECT_EXIT(
        {
            if (std::freopen("/dev/null", "w", stderr) == nullptr)
                std::_Exit(5);
            const int fd = GetDescriptor("/proc/self/exe", O_RDONLY, 0);
            if (fd < 0 || RangeLock(fd, F_RDLCK, 0, 10) != kLocked)
                std::_Exit(6);
            int closed = -2;
            int unknown = -2;
            const bool ended = CommonTesting::RunWithoutMemory([&] {
                // The real close of the last lock holder and the failing second close both run
                // with allocation failing.
                closed = LinuxExClose(fd);
                unknown = LinuxExClose(fd);
            });
            std::_Exit(ended && closed == 0 && unknown == -1 ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
