// The built program in a real X server, driven with the mouse at the
// places of its window description, against the simulated unit.
#include <chrono>
#include <sstream>
#include <thread>

#include "Codec.h"
#include "Testing.h"

namespace {

using Commands = std::vector<std::string>;

class OnX : public ::testing::Test {
protected:
    // Starts the built program on the server and finds its window.
    std::unique_ptr<Child> StartTool()
    {
        auto tool = std::make_unique<Child>(
            std::vector<std::string>{KX7_CAL_PATH},
            std::vector<std::string>{"DISPLAY=" + Server.Display(), "QT_QPA_PLATFORM=xcb",
                                     "KX7_COM_DIR=" + Ports.Path(), "XDG_RUNTIME_DIR=" + Runtime.Path()});
        std::string window;
        for (int i = 0; i < 100 && window.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<std::string> found = Server.VisibleWindows(Utf8FromCp932("KX7 設定/校正プログラム"));
            if (!found.empty()) window = found[0];
        }
        if (window.empty()) return nullptr;
        std::istringstream geometry(X("getwindowgeometry --shell " + window));
        Size.clear();
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) WindowX = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) WindowY = std::stoi(line.substr(2));
            if (line.rfind("WIDTH=", 0) == 0 || line.rfind("HEIGHT=", 0) == 0) Size += line + " ";
        }
        return tool;
    }

    std::string X(const std::string& arguments) { return Shell("DISPLAY=" + Server.Display() + " xdotool " + arguments); }

    // Clicks the middle of a control given by its place in the window.
    void ClickAt(int left, int top, int width, int height)
    {
        X("mousemove --sync " + std::to_string(WindowX + left + width / 2) + " " +
          std::to_string(WindowY + top + height / 2) + " click 1");
    }

    XServer Server;
    PortFolderFixture Ports;
    TempFolder Runtime;
    int WindowX = 0;
    int WindowY = 0;
    std::string Size;
};

TEST_F(OnX, CheckThenZeroCalibrationThenQuit)
{
    kx7sim::SimUnit unit(Ports.Path(), 3);
    unit.SetCalibrationMs(200);
    auto tool = StartTool();
    ASSERT_NE(tool, nullptr) << "the window did not appear";
    EXPECT_EQ(Size, "WIDTH=488 HEIGHT=358 ");
    // Centred on the 1024 x 768 screen of the server, which draws no frames.
    EXPECT_EQ(WindowX, 268);
    EXPECT_EQ(WindowY, 205);

    ClickAt(380, 272, 75, 25);  // 接続確認
    ASSERT_TRUE(unit.WaitForCommands(5, 5000));
    EXPECT_EQ(unit.Commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ClickAt(272 + 48, 56 + 24, 89, 25);  // ゼロ校正, enabled only once connected
    ASSERT_TRUE(unit.WaitForCommands(7, 5000));
    EXPECT_EQ(unit.Commands(), (Commands{"?", "U?", "V?", "F?", "D?", "SON", "CZ"}));

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ClickAt(380, 304, 75, 25);  // 終了
    EXPECT_EQ(tool->Wait(10000), 0);
}

TEST_F(OnX, QuitDuringTheLongWaitEndsTheProgramAtOnce)
{
    kx7sim::SimUnit unit(Ports.Path(), 3);
    unit.Silent("CZ");
    auto tool = StartTool();
    ASSERT_NE(tool, nullptr) << "the window did not appear";
    ClickAt(380, 272, 75, 25);  // 接続確認
    ASSERT_TRUE(unit.WaitForCommands(5, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ClickAt(272 + 48, 56 + 24, 89, 25);  // ゼロ校正
    ASSERT_TRUE(unit.WaitForCommands(7, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    ClickAt(380, 304, 75, 25);  // 終了, while the unit keeps silent
    EXPECT_EQ(tool->Wait(3000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
