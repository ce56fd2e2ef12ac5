// The built program losing its X server while it holds a port: the toolkit
// ends the process, and the port must not stay exclusive behind it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Codec.h"
#include "Testing.h"

namespace {

using namespace std::chrono_literals;

std::string WaitForWindow(const XServer& server)
{
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        std::vector<std::string> found = server.VisibleWindows(Utf8FromCp932("KX7 設定/校正プログラム"));
        if (!found.empty()) return found[0];
    }
    return "";
}

TEST(LostDisplay, PortIsReleasedWhenTheToolkitEndsTheProgram)
{
    PortFolderFixture ports;
    TempFolder runtime;
    kx7sim::SimUnit unit(ports.Path(), 3);
    auto server = std::make_unique<XServer>();
    Child tool({KX7_CAL_PATH}, {"DISPLAY=" + server->Display(), "QT_QPA_PLATFORM=xcb", "KX7_COM_DIR=" + ports.Path(),
                                "XDG_RUNTIME_DIR=" + runtime.Path()});
    std::string window = WaitForWindow(*server);
    ASSERT_FALSE(window.empty()) << "the window did not appear";
    // 接続確認, at 380,272 in the window, 75 x 25.
    Shell("DISPLAY=" + server->Display() + " xdotool mousemove --window " + window + " --sync 417 284 click 1");
    ASSERT_TRUE(unit.WaitForCommands(5, 5000));
    ASSERT_TRUE(unit.WaitUntilAnswered(5000));
    std::this_thread::sleep_for(300ms);  // the check has ended, and the port stays open
    ASSERT_TRUE(InExclusiveMode(unit.SlavePath()));

    server.reset();
    EXPECT_GE(tool.Wait(10000), 0) << "the program did not end without its display";
    EXPECT_FALSE(InExclusiveMode(unit.SlavePath()));
    int fd = open(unit.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

}  // namespace
