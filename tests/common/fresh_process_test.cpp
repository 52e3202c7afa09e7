// A test that handles signals in its own process runs alone in a new process
// where no thread has run before: under the 32-bit user-mode emulator the
// first handled signal after a thread has ended can leave the main thread on
// the dead thread's thread-local storage.
#include "support/fresh_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Set by a thread of this process; a fresh process starts with it clear.
bool g_threadHasRun = false;
volatile sig_atomic_t g_alarms = 0;
void CountAlarm(int) { g_alarms = g_alarms + 1; }

TEST(FreshProcessTest, BodyRunsInANewProcessWhereNoThreadRanAndSignalsKeepTheMainThread) {
    // Only the test executable's own process finds the variable unset, and
    // runs a thread before the rerun; the new process inherits the variable.
    constexpr const char* kParent = "QUORVEX_FRESH_PROCESS_TEST_PARENT";
    if (std::getenv(kParent) == nullptr) {
        std::thread([] { g_threadHasRun = true; }).join();
        setenv(kParent, std::to_string(getpid()).c_str(), 1);
        const bool rerun = TestSupport::RerunAloneInFreshProcess();
        unsetenv(kParent);
        EXPECT_TRUE(rerun);
        return;
    }
    ASSERT_FALSE(TestSupport::RerunAloneInFreshProcess());
    EXPECT_NE(std::to_string(getpid()), std::getenv(kParent));
    EXPECT_FALSE(g_threadHasRun);

    const pthread_t before = pthread_self();
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = CountAlarm;
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    itimerval every2ms{};
    every2ms.it_interval.tv_usec = 2000;
    every2ms.it_value.tv_usec = 2000;
    setitimer(ITIMER_REAL, &every2ms, nullptr);
    while (g_alarms < 5) usleep(1000);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_TRUE(pthread_equal(before, pthread_self()));
}

}  // namespace
