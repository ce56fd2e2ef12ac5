// The single-instance guard under pressure: many copies started at the
// same instant, and a running copy killed and started again.
#include <signal.h>

#include <chrono>
#include <thread>

#include "Codec.h"
#include "Testing.h"

namespace {

const std::string Tool = KX7_CAL_PATH;

TEST(Pressure, TwentyCopiesAtOnceTwentyTimes)
{
    XServer x;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempFolder runtime;
        std::vector<std::unique_ptr<Child>> copies;
        for (int i = 0; i < 20; ++i) {
            copies.push_back(std::make_unique<Child>(
                std::vector<std::string>{Tool},
                std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.Path(), "DISPLAY=" + x.Display(),
                                         "QT_QPA_PLATFORM=xcb"}));
        }
        // Settled: every copy has ended, or shows the main window or its
        // refusal box.
        size_t windows = 0;
        for (int wait = 0; wait < 600; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            size_t ended = 0;
            for (auto& copy : copies) ended += copy->Running() ? 0 : 1;
            windows = x.VisibleWindows(Utf8FromCp932("KX7 設定/校正プログラム")).size();
            if (ended + windows + x.VisibleWindows("^KX7_Cal$").size() == copies.size()) break;
        }
        EXPECT_EQ(windows, 1u);
        // Twenty clients at once may find the X server too busy to take one
        // of them; Qt then aborts before the guard (134). Those did not start.
        size_t passedTheGuard = 0;
        for (auto& copy : copies) {
            int code = copy->Wait(0);
            EXPECT_TRUE(code == -1 || code == 1 || code == 128 + SIGABRT) << code;
            if (code != 128 + SIGABRT) ++passedTheGuard;
        }
        EXPECT_GE(passedTheGuard, copies.size() - 3);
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
        ASSERT_TRUE(WaitForListener(runtime.Path() + "/KX7_Cal.window", 20000));
        EXPECT_EQ(copy.Wait(300), -1);
        copy.Kill(SIGKILL);
        EXPECT_EQ(copy.Wait(5000), 128 + SIGKILL);
    }
}

}  // namespace
