#include "core/linex/file_lock_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/no_memory.h"
#include "core/linex/file_object_kinds.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

using Linex::kLargestOffset;
using Linex::LOCK_EXCLUSIVE;
using Linex::LOCK_SHARED;

// A kind of file object with its waiter count in view.
template <class Kind>
struct Observed : Kind {
    using Linex::FileObject::WaiterCount;
};

// A file object whose system is scripted: the first waiting lock request
// stays in the system until the test lets it go with `firstAnswer` (an errno
// value, 0 to grant); every other request is granted at once.
class ScriptedFileObject : public Linex::FileObject {
public:
    using FileObject::WaiterCount;
    std::promise<void> entered;
    std::promise<int> firstAnswer;
    std::atomic<int> unlocks{0};

protected:
    int SysLockOp(int, std::int64_t, std::int64_t, Linex::LockType type, bool wait) override {
        if (type == Linex::LOCK_NONE || !wait || blocked_.exchange(true))
            return 0;
        entered.set_value();
        const int answer = firstAnswer.get_future().get();
        errno = answer;
        return answer == 0 ? 0 : -1;
    }
    void DoUnlockRegion(int, std::int64_t, std::int64_t) override { ++unlocks; }

private:
    std::atomic<bool> blocked_{false};
};

// A file with a few plain descriptors that the object under test treats as
// separate opens.
class FileLockObject : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("data");
        WriteWholeFile(path_, std::string(64, 'x'));
        for (int& fd : fds_) {
            fd = open(path_.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
        }
    }
    void TearDown() override {
        for (int fd : fds_)
            close(fd);
    }

    // Spins until `object` has `count` waiters; false after a generous bound.
    template <class Object>
    static bool AwaitWaiters(Object& object, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (object.WaiterCount() != count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    TempDir dir_;
    std::string path_;
    int fds_[4] = {-1, -1, -1, -1};
};

TEST_F(FileLockObject, WaitingRequestIsGrantedByTheRelease) {
    Observed<Linex::PosixFileObject> object;
    ASSERT_EQ(object.LockRegion(fds_[0], 0, 10, LOCK_EXCLUSIVE, false), 0);

    std::atomic<int> waitResult{1};
    std::thread waiter([&] { waitResult = object.LockRegion(fds_[1], 5, 10, LOCK_EXCLUSIVE, true); });
    ASSERT_TRUE(AwaitWaiters(object, 1));
    EXPECT_EQ(waitResult.load(), 1) << "request returned while the range was held";

    ASSERT_EQ(object.UnlockRegion(fds_[0], 0, 10), 0);
    waiter.join();
    EXPECT_EQ(waitResult.load(), 0);
    EXPECT_EQ(object.WaiterCount(), 0u);
    EXPECT_EQ(object.LockRegion(fds_[0], 0, 10, LOCK_SHARED, false), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(object.UnlockRegion(fds_[1], 5, 10), 0);
}

TEST_F(FileLockObject, OneReleaseGrantsEveryCompatibleWaiter) {
    Observed<Linex::PosixFileObject> object;
    ASSERT_EQ(object.LockRegion(fds_[0], 0, 0x40, LOCK_EXCLUSIVE, false), 0);

    std::atomic<int> results[2] = {1, 1};
    std::thread first([&] { results[0] = object.LockRegion(fds_[1], 0, 8, LOCK_SHARED, true); });
    ASSERT_TRUE(AwaitWaiters(object, 1));
    std::thread second([&] { results[1] = object.LockRegion(fds_[2], 4, 8, LOCK_SHARED, true); });
    ASSERT_TRUE(AwaitWaiters(object, 2));

    ASSERT_EQ(object.UnlockRegion(fds_[0], 0, 0x40), 0);
    const bool allGranted = AwaitWaiters(object, 0);
    if (!allGranted) {
        // Free whoever was granted so that the other thread can finish.
        object.UnlockRegion(fds_[1], 0, 8);
        object.UnlockRegion(fds_[2], 4, 8);
    }
    first.join();
    second.join();
    EXPECT_TRUE(allGranted) << "a compatible waiter stayed queued";
    EXPECT_EQ(results[0].load(), 0);
    EXPECT_EQ(results[1].load(), 0);
}

// What a close does: every region of one descriptor goes, a waiter is
// granted and the system lock is given back around another holder's, all
// with no memory, as a close from a destructor must.
TEST_F(FileLockObject, ReleasingADescriptorsRegionsNeedsNoMemory) {
    Observed<Linex::PosixFileObject> object;
    ASSERT_EQ(object.LockRegion(fds_[0], 0, 10, LOCK_EXCLUSIVE, false), 0);
    ASSERT_EQ(object.LockRegion(fds_[0], 20, 10, LOCK_SHARED, false), 0);
    ASSERT_EQ(object.LockRegion(fds_[0], 20, 10, LOCK_SHARED, false), 0);
    ASSERT_EQ(object.LockRegion(fds_[2], 25, 10, LOCK_SHARED, false), 0);
    std::atomic<int> waitResult{1};
    std::thread waiter([&] { waitResult = object.LockRegion(fds_[1], 5, 20, LOCK_SHARED, true); });
    ASSERT_TRUE(AwaitWaiters(object, 1));

    bool ended = false;
    {
        MutexLock lock(object.GetMutex());
        ended = CommonTesting::RunWithoutMemory([&] { object.ReleaseRegionsOf(fds_[0]); });
        // The waiter must go whatever happened.
        if (!ended)
            object.ReleaseRegionsOf(fds_[0]);
    }
    waiter.join();
    EXPECT_TRUE(ended) << "releasing the regions needed memory";
    EXPECT_EQ(waitResult.load(), 0);
    EXPECT_EQ(object.UnlockRegion(fds_[0], 20, 10), -1) << "a level of the shared region was left";
    EXPECT_EQ(object.LockRegion(fds_[3], 0, 5, LOCK_EXCLUSIVE, false), 0);
    EXPECT_EQ(object.LockRegion(fds_[3], 10, 5, LOCK_EXCLUSIVE, false), -1);
    EXPECT_EQ(object.UnlockRegion(fds_[1], 5, 20), 0);
    EXPECT_EQ(object.UnlockRegion(fds_[2], 25, 10), 0);
    EXPECT_EQ(object.LockRegion(fds_[3], 5, 30, LOCK_EXCLUSIVE, false), 0);
}

TEST_F(FileLockObject, RegionIsRecordedOnlyOnceTheSystemGrantsIt) {
    ScriptedFileObject object;
    std::atomic<int> first{1};
    std::atomic<int> firstErrno{0};
    std::thread requester([&] {
        first = object.LockRegion(3, 0, 10, LOCK_SHARED, true);
        firstErrno = errno;
    });
    object.entered.get_future().wait();

    // While the system has not answered, the region is neither held nor free.
    EXPECT_EQ(object.UnlockRegion(3, 0, 10), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(object.LockRegion(3, 0, 10, LOCK_SHARED, false), -1) << "counted on a lock not granted";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(object.LockRegion(4, 5, 10, LOCK_EXCLUSIVE, false), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(object.LockRegion(4, 5, 10, LOCK_SHARED, false), 0);
    std::atomic<int> queued{1};
    std::thread waiter([&] { queued = object.LockRegion(5, 0, 4, LOCK_EXCLUSIVE, true); });
    ASSERT_TRUE(AwaitWaiters(object, 1));

    // The system refuses: nothing of the request is kept, and the waiter goes.
    object.firstAnswer.set_value(EDEADLK);
    requester.join();
    waiter.join();
    EXPECT_EQ(first.load(), -1);
    EXPECT_EQ(firstErrno.load(), EDEADLK);
    EXPECT_EQ(queued.load(), 0);
    EXPECT_EQ(object.UnlockRegion(3, 0, 10), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(object.unlocks.load(), 0);
    EXPECT_EQ(object.UnlockRegion(5, 0, 4), 0);
    EXPECT_EQ(object.UnlockRegion(4, 5, 10), 0);
    EXPECT_EQ(object.LockRegion(6, 0, 20, LOCK_EXCLUSIVE, false), 0);
}

TEST_F(FileLockObject, WholeFileOnlyKindTakesFlockAndRefusesRanges) {
    Linex::WindowsFileObjectNoRanges object;
    EXPECT_EQ(object.LockRegion(fds_[0], 0, 10, LOCK_SHARED, false), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    // The refused range was not kept, so nothing in the process stands in the way.
    ASSERT_EQ(object.LockRegion(fds_[1], 0, kLargestOffset, LOCK_EXCLUSIVE, false), 0);

    // flock conflicts between separate opens even inside one process.
    EXPECT_EQ(flock(fds_[3], LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_EQ(object.UnlockRegion(fds_[1], 0, kLargestOffset), 0);
    EXPECT_EQ(flock(fds_[3], LOCK_EX | LOCK_NB), 0);
}

TEST(FileObjectKind, ChosenByFileSystemAndPath) {
    struct Case {
        std::uint32_t type;
        const char* path;
        const char* kind;
    };
    const Case cases[] = {
        {0xEF53, "/tmp/.mnt_net_abcdef/file", "posix"},
        {0, "/home/data", "posix"},
        {Linex::kCifsMagic, "/tmp/.mnt_net_abcdef/share/file", "ranges"},
        {Linex::kCifsMagic, "/tmp/.mnt_net_abcdef", "ranges"},
        {Linex::kCifsMagic, "/tmp/.mnt_net_abcde/file", "whole"},
        {Linex::kCifsMagic, "/tmp/.mnt_net_abcdefg/file", "whole"},
        {Linex::kCifsMagic, "/tmp/.mnt_net_ab/def/file", "whole"},
        {Linex::kCifsMagic, "/mnt/share/file", "whole"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Linex::FileObject> object = Linex::CreateFileObject(c.type, c.path);
        const char* kind = dynamic_cast<Linex::WindowsFileObjectNoRanges*>(object.get()) ? "whole"
                           : dynamic_cast<Linex::WindowsFileObject*>(object.get())       ? "ranges"
                           : dynamic_cast<Linex::PosixFileObject*>(object.get())         ? "posix"
                                                                                         : "none";
        EXPECT_STREQ(kind, c.kind) << c.path;
    }
}

}  // namespace
