// The console mirror when one allocation fails: the write that the report text
// (or the log text kept before the start) could not grow for throws
// std::bad_alloc, and the mirror takes the next line everywhere, so that the
// test that made the write fails and the run goes on. The console and the log
// file here are files, which take writes without allocating, as the
// program's do.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <string>

#include "enterprise/rsm/mtx/hcl/console.h"
#include "hcl/allocation_countdown.h"
#include "support/failing_allocation.h"
#include "support/temp_dir.h"

namespace {

// Set: the next allocation of this thread fails, and the one after it passes.
thread_local bool g_failNext = false;

}  // namespace

thread_local long HclTesting::allocationsBeforeFailure = -1;

bool AllocationFailsNow() {
    long& countdown = HclTesting::allocationsBeforeFailure;
    if (countdown == 0) {
        countdown = HclTesting::kFailureReached;
        return true;
    }
    if (countdown > 0) --countdown;
    if (!g_failNext) return false;
    g_failNext = false;
    return true;
}

namespace {

TEST(TeeStreamWithoutMemoryTest, AWriteThatCannotBeKeptThrowsOnceAndTheNextLineReachesAllThree) {
    struct Case {
        const char* name;
        Hcl::TeeStream::LogStart logStart;  // Later: the log text is kept, and fails first
        bool endsLine;
    };
    const Case cases[] = {
        {"the report text, mid-line", Hcl::TeeStream::LogStart::Now, false},
        {"the report text, a whole line", Hcl::TeeStream::LogStart::Now, true},
        {"the kept log text", Hcl::TeeStream::LogStart::Later, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        std::ofstream console(dir.File("console"));
        Hcl::TeeStream tee(console, dir.File("log"), c.logStart);
        tee << "first" << std::endl;
        // Longer than anything either text holds yet: it must grow for it.
        const std::string text = std::string(8192, '.') + (c.endsLine ? "\n" : "");

        bool thrown = false;
        g_failNext = true;
        try {
            tee << text;
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        ASSERT_FALSE(g_failNext) << "nothing was allocated";
        g_failNext = false;
        EXPECT_TRUE(thrown);

        // As the test frame writes the error line of the test that failed.
        tee.StartLog();
        tee.EndOpenLine();
        EXPECT_NO_THROW(tee << "next" << std::endl);
        console.flush();
        const std::string whole = "first\n" + std::string(8192, '.') + "\nnext\n";
        EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("console")), whole);
        const std::string report = tee.GetReportText();
        const std::string log = TestSupport::ReadWholeFile(dir.File("log"));
        if (c.logStart == Hcl::TeeStream::LogStart::Now) {
            EXPECT_EQ(log, whole);
            // What the report could not take is lost there alone.
            EXPECT_LT(report.size(), whole.size());
        } else {
            EXPECT_EQ(report, whole);
            EXPECT_LT(log.size(), whole.size());
        }
        for (const std::string& kept : {report, log}) {
            EXPECT_TRUE(kept.starts_with("first\n")) << kept.substr(0, 40);
            EXPECT_TRUE(kept.ends_with(".\nnext\n")) << kept.substr(kept.size() - std::min<std::size_t>(kept.size(), 40));
        }
    }
}

}  // namespace
