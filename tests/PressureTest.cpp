// The single-instance guard under pressure: many copies started at the
// same instant, and a running copy killed and started again.
#include <signal.h>

#include "Testing.h"

namespace {

const std::string Tool = KX7_CAL_PATH;

TEST(Pressure, TwentyCopiesAtOnceTwentyTimes)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempFolder runtime;
        ExpectOneOfCopiesStartedAtOncePasses(Tool, 20, runtime.Path());
    }
}

TEST(Pressure, KilledAndStartedAgainTwentyTimes)
{
    TempFolder runtime;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Child copy({Tool}, {"XDG_RUNTIME_DIR=" + runtime.Path(), "QT_QPA_PLATFORM=offscreen"});
        // Started: its window answers on the socket that only the guard's
        // holder opens; a refused copy would have ended with 1.
        // The socket of a killed copy stays behind; the new copy replaces it.
        ASSERT_TRUE(WaitForListener(runtime.Path() + "/KX7_Cal.window", 60000));
        EXPECT_EQ(copy.Wait(300), -1);
        copy.Kill(SIGKILL);
        EXPECT_EQ(copy.Wait(20000), 128 + SIGKILL);
    }
}

}  // namespace
