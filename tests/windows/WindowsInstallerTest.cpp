// The Windows installer under Wine: a silent install puts kx7-cal.exe under
// Program Files with its Start-menu shortcut and its entry in the list of
// installed programs, and the operator's guide beside it with a shortcut of
// its own; the installed program checks the connection to the simulated
// unit on COM3, and a silent uninstall takes all of it away.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "Codec.h"
#include "KX7_Cal_Main.h"
#include "SimUnit.h"
#include "Wine.h"

namespace {

const std::string Key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kx7-cal";
const std::string InstallFolder = "C:\\Program Files\\kx7-cal";

std::string Utf8(const char* cp932)
{
    return Utf8FromCp932(cp932);
}

// The files of the operator's guide, as the build names them.
std::vector<std::string> GuideFiles()
{
    std::istringstream names(KX7_GUIDE_FILES);
    std::vector<std::string> files;
    for (std::string name; names >> name;) files.push_back(name);
    return files;
}

bool Exists(const std::string& path)
{
    struct stat info{};
    return lstat(path.c_str(), &info) == 0;
}

// Every program runs on the X server: the first one of the prefix's
// desktop gives it its display, for the tool's window too.
class Installer : public ::testing::Test {
protected:
    // A prefix kept between runs may hold what a failed run left.
    void SetUp() override
    {
        Shell("rm -rf '" + Folder() + "' '" + Shortcut() + "' '" + GuideShortcut() + "'");
        int exitCode = 0;
        Prefix.Run({"reg", "delete", Key, "/f"}, &exitCode, Server.Display());
        ASSERT_FALSE(KeyExists());
    }

    std::string Folder() const { return Prefix.Path() + "/drive_c/Program Files/kx7-cal"; }
    std::string Shortcut() const { return StartMenu() + Utf8("KX7 設定／校正プログラム.lnk"); }
    std::string GuideShortcut() const { return StartMenu() + Utf8("KX7 設定／校正プログラム 操作説明書.lnk"); }
    std::string StartMenu() const
    {
        return Prefix.Path() + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/";
    }

    bool KeyExists() const
    {
        int exitCode = -1;
        Prefix.Run({"reg", "query", Key}, &exitCode, Server.Display());
        return exitCode == 0;
    }

    // A text value of the uninstall key, "" when it has none; `reg` writes
    // it in the ANSI code page, here 932.
    std::string Registered(const std::string& name) const
    {
        int exitCode = -1;
        std::string said = Prefix.Run({"reg", "query", Key, "/v", name}, &exitCode, Server.Display(), CodePage932());
        const std::string type = "REG_SZ    ";
        size_t value = said.find(type);
        if (exitCode != 0 || value == std::string::npos) return "";
        value += type.size();
        return Utf8FromCp932(said.substr(value, said.find("\r\n", value) - value));
    }

    void CheckConnection(const std::string& program)
    {
        kx7sim::SimUnit unit(Prefix.PortFolder(), 3);
        auto tool = Prefix.Start({program}, Server.Display());
        Probe window(Prefix, WindowsProgram("kx7-probe.exe"), Server.Display());
        // A busy machine may take many seconds to start a program under Wine.
        ASSERT_EQ(window.Ask("window 60000 " + Utf8FromCp932(FormMainDescription().Caption.Bytes()), 70000), "ok");
        EXPECT_EQ(RunConnectionCheck(window, unit), Utf8("KX7 ユニット接続確認できました : V102"));
        ASSERT_EQ(window.Ask("click " + ProbeName("QuitBtn")), "ok");
        EXPECT_EQ(tool->Wait(30000), 0);
    }

    WinePrefix& Prefix = WinePrefix::Shared();
    XServer Server;
};

TEST_F(Installer, InstallsRunsAndUninstallsSilently)
{
    std::string setup = WindowsProgram("kx7-cal-" KX7_VERSION "-setup.exe");
    ASSERT_TRUE(Exists(setup)) << setup << ": build the Windows build's target \"installer\"";
    int exitCode = -1;
    Prefix.Run({setup, "/S"}, &exitCode, Server.Display());
    ASSERT_EQ(exitCode, 0);
    EXPECT_TRUE(Exists(Folder() + "/kx7-cal.exe"));
    EXPECT_TRUE(Exists(Shortcut()));
    ASSERT_GE(GuideFiles().size(), 2u);
    for (const std::string& file : GuideFiles()) EXPECT_TRUE(Exists(Folder() + "/" + file)) << file;
    EXPECT_TRUE(Exists(GuideShortcut()));
    EXPECT_EQ(Registered("DisplayName"), Utf8("KX7 設定/校正プログラム"));
    EXPECT_EQ(Registered("DisplayVersion"), KX7_VERSION);
    EXPECT_EQ(Registered("Publisher"), "kx7-cal developers");

    CheckConnection(InstallFolder + "\\kx7-cal.exe");

    Prefix.Run({InstallFolder + "\\uninstall.exe", "/S"}, &exitCode, Server.Display());
    EXPECT_EQ(exitCode, 0);
    // The uninstaller hands over to a copy of itself and returns at once.
    EXPECT_TRUE(Within(
        60000, [&] { return !Exists(Folder()) && !Exists(Shortcut()) && !Exists(GuideShortcut()) && !KeyExists(); }))
        << "folder " << Exists(Folder()) << ", shortcut " << Exists(Shortcut()) << ", guide's shortcut "
        << Exists(GuideShortcut()) << ", key " << KeyExists();
}

}  // namespace
