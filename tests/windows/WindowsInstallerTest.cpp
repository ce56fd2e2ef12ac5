// The Windows build as it is released, and its installer under Wine.
// kx7-cal.exe and the installer tell Windows and the operator what they are:
// version resources, the icon, the manifest's Windows versions, the
// terminal-server flag, the signature, and the debug information kept
// apart. A silent install puts kx7-cal.exe under Program Files with its
// Start-menu shortcut and its entry in the list of installed programs, and
// the operator's guide beside it with a shortcut of its own; the installed
// program checks the connection to the simulated unit on COM3; a later
// version installs over it; neither the installer nor the uninstaller
// touches a copy that is running; and a silent uninstall takes all of it
// away.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "Codec.h"
#include "KX7_Cal_Main.h"
#include "SimUnit.h"
#include "Wine.h"

namespace {

const std::string Key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kx7-cal";
const std::string InstallFolder = "C:\\Program Files\\kx7-cal";
// The exit code of an installer or uninstaller that gave up.
constexpr int Refused = 2;

std::string Utf8(const char* cp932)
{
    return Utf8FromCp932(cp932);
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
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

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

uint32_t Word(const std::string& data, size_t at)
{
    return static_cast<uint8_t>(data.at(at)) | static_cast<uint8_t>(data.at(at + 1)) << 8;
}

uint32_t DoubleWord(const std::string& data, size_t at)
{
    return Word(data, at) | Word(data, at + 2) << 16;
}

// UTF-16 code units (little-endian, no surrogates) as UTF-8.
std::string Utf8FromUtf16(const std::string& data, size_t at, size_t units)
{
    std::string text;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = Word(data, at + 2 * i);
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// A block of a version resource: a length, the value's length, its type
// (1 text, 0 binary), a UTF-16 key, the value and the child blocks, each
// part starting on a 32-bit boundary.
struct Block {
    std::string Key;
    size_t Value = 0;
    size_t ValueBytes = 0;
    std::vector<Block> Children;
};

size_t Aligned(size_t at)
{
    return (at + 3) & ~size_t{3};
}

Block BlockAt(const std::string& data, size_t at)
{
    Block block;
    size_t end = at + Word(data, at);
    size_t valueLength = Word(data, at + 2);
    bool text = Word(data, at + 4) == 1;
    size_t units = 0;
    while (Word(data, at + 6 + 2 * units) != 0) ++units;
    block.Key = Utf8FromUtf16(data, at + 6, units);
    block.Value = Aligned(at + 6 + 2 * (units + 1));
    block.ValueBytes = text ? 2 * valueLength : valueLength;
    for (size_t child = Aligned(block.Value + block.ValueBytes); child < end && Word(data, child) != 0;
         child = Aligned(child + Word(data, child))) {
        block.Children.push_back(BlockAt(data, child));
    }
    return block;
}

// What a program's version resource says.
struct VersionInfo {
    std::string FileVersion;     // of the fixed part, "a.b.c.d"
    std::string ProductVersion;  // of the fixed part
    std::string Table;           // the string table's language and code page
    std::map<std::string, std::string> Texts;  // as UTF-8
};

std::string Dotted(uint32_t high, uint32_t low)
{
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xFFFF);
}

VersionInfo VersionOf(const std::string& program)
{
    VersionInfo info;
    std::string data = Shell("wrestool -x --raw -t 16 " + Quoted(program) + " 2>/dev/null");
    if (data.size() < 8) return info;
    Block root = BlockAt(data, 0);
    if (root.ValueBytes >= 52 && DoubleWord(data, root.Value) == 0xFEEF04BD) {
        info.FileVersion = Dotted(DoubleWord(data, root.Value + 8), DoubleWord(data, root.Value + 12));
        info.ProductVersion = Dotted(DoubleWord(data, root.Value + 16), DoubleWord(data, root.Value + 20));
    }
    for (const Block& group : root.Children) {
        if (group.Key != "StringFileInfo") continue;
        for (const Block& table : group.Children) {
            info.Table = table.Key;
            for (const Block& text : table.Children) {
                size_t units = text.ValueBytes / 2;
                while (units > 0 && Word(data, text.Value + 2 * (units - 1)) == 0) --units;
                info.Texts[text.Key] = Utf8FromUtf16(data, text.Value, units);
            }
        }
    }
    return info;
}

// The sizes in an icon file, as "16 24 32".
std::string IconSizesOfFile(const std::string& icon)
{
    std::string listed = Shell("icotool -l " + Quoted(icon) + " 2>/dev/null");
    std::string sizes;
    std::regex width("--width=([0-9]+)");
    for (auto m = std::sregex_iterator(listed.begin(), listed.end(), width); m != std::sregex_iterator(); ++m) {
        sizes += (sizes.empty() ? "" : " ") + (*m)[1].str();
    }
    return sizes;
}

// The sizes of a program's icon, the one that Windows shows for it.
std::string IconSizes(const std::string& program)
{
    TempFolder folder;
    std::string icon = folder.Path() + "/icon.ico";
    Shell("wrestool -x -t 14 " + Quoted(program) + " >" + Quoted(icon) + " 2>/dev/null");
    return IconSizesOfFile(icon);
}

std::string ObjectDump(const std::string& option, const std::string& file)
{
    return Shell(std::string(KX7_OBJDUMP) + " " + option + " " + Quoted(file) + " 2>&1");
}

// osslsigncode's exit code for the command, on the file.
int SignatureTool(const std::string& command, const std::string& file)
{
    return WEXITSTATUS(system(("osslsigncode " + command + " -in " + Quoted(file) + " >/dev/null 2>&1").c_str()));
}

const std::string AllSizes = "16 24 32 48 64 128 256";
const std::string Version4 = KX7_VERSION ".0";

TEST(WindowsProgram, TellsWindowsWhatItIs)
{
    const std::string program = WindowsProgram("kx7-cal.exe");
    VersionInfo version = VersionOf(program);
    EXPECT_EQ(version.FileVersion, Version4);
    EXPECT_EQ(version.ProductVersion, Version4);
    EXPECT_EQ(version.Table, "041104B0");  // Japanese, UTF-16
    std::string license = FileText(KX7_LICENSE);
    std::smatch copyright;
    ASSERT_TRUE(std::regex_search(license, copyright, std::regex("Copyright [^\n]*")));
    std::map<std::string, std::string> texts{{"CompanyName", "kx7-cal developers"},
                                             {"FileDescription", Utf8("KX7 設定/校正プログラム")},
                                             {"FileVersion", KX7_VERSION},
                                             {"InternalName", "kx7-cal"},
                                             {"LegalCopyright", copyright.str()},
                                             {"OriginalFilename", "kx7-cal.exe"},
                                             {"ProductName", "kx7-cal"},
                                             {"ProductVersion", KX7_VERSION}};
    EXPECT_EQ(version.Texts, texts);

    EXPECT_EQ(IconSizes(program), AllSizes);
    EXPECT_EQ(IconSizes(program), IconSizesOfFile(WindowsProgram("icons/kx7-cal.ico")));

    std::string manifest = Shell("wrestool -x --raw -t 24 " + Quoted(program) + " 2>/dev/null");
    for (const char* windows : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + windows + "\"/>"), std::string::npos) << windows;
    }

    std::smatch flags;
    std::string header = ObjectDump("-p", program);
    ASSERT_TRUE(std::regex_search(header, flags, std::regex("DllCharacteristics\\s+([0-9a-fA-F]+)"))) << header;
    EXPECT_TRUE(std::stoul(flags[1].str(), nullptr, 16) & 0x8000) << "not terminal-server aware: " << flags[1];
}

// CRC-32 as GNU debug links keep it.
uint32_t Crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (char c : data) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Released without debug information or symbols; they are in
// kx7-cal.debug, which the program links by name and checksum.
TEST(WindowsProgram, KeepsItsDebugInformationApart)
{
    const std::string program = WindowsProgram("kx7-cal.exe");
    std::string sections = ObjectDump("-h", program);
    EXPECT_EQ(sections.find(".debug_"), std::string::npos) << sections;
    EXPECT_NE(ObjectDump("-t", program).find("no symbols"), std::string::npos);

    const std::string symbols = WindowsProgram("kx7-cal.debug");
    EXPECT_NE(ObjectDump("-h", symbols).find(".debug_info"), std::string::npos);
    EXPECT_NE(ObjectDump("-t", symbols).find(" WinMain"), std::string::npos);
    TempFolder folder;
    Shell(std::string(KX7_OBJCOPY) + " --dump-section .gnu_debuglink=" + Quoted(folder.Path() + "/link") + " " +
          Quoted(program) + " " + Quoted(folder.Path() + "/copy") + " 2>&1");
    // The file's name, ended and padded to a 32-bit boundary with zeros, and
    // its checksum, little-endian.
    std::string expected("kx7-cal.debug\0\0\0", 16);
    uint32_t crc = Crc32(FileText(symbols));
    for (int byte = 0; byte < 4; ++byte) expected += static_cast<char>(crc >> (8 * byte) & 0xFF);
    EXPECT_EQ(FileText(folder.Path() + "/link"), expected);
}

TEST(WindowsInstaller, TellsWindowsWhatItIs)
{
    const std::string setup = WindowsProgram("kx7-cal-" KX7_VERSION "-setup.exe");
    VersionInfo version = VersionOf(setup);
    EXPECT_EQ(version.FileVersion, Version4);
    EXPECT_EQ(version.ProductVersion, Version4);
    EXPECT_EQ(version.Table.substr(0, 4), "0411");  // Japanese, in NSIS's code page
    EXPECT_EQ(version.Texts["FileDescription"], Utf8("KX7 設定/校正プログラム セットアップ"));
    EXPECT_EQ(version.Texts["ProductName"], "kx7-cal");
    EXPECT_EQ(version.Texts["ProductVersion"], KX7_VERSION);
    EXPECT_EQ(version.Texts["LegalCopyright"], VersionOf(WindowsProgram("kx7-cal.exe")).Texts["LegalCopyright"]);
    EXPECT_EQ(IconSizes(setup), AllSizes);
}

// Signed when the build has a certificate, by it (whose root the tests are
// given), and else not signed at all.
TEST(WindowsInstaller, IsSignedAsTheBuildSays)
{
    const std::string ca = KX7_SIGNING_CA;
    for (const std::string& file : {WindowsProgram("kx7-cal.exe"), WindowsProgram("kx7-cal-" KX7_VERSION "-setup.exe")}) {
        if (ca.empty()) {
            TempFolder folder;
            EXPECT_NE(SignatureTool("extract-signature -out " + Quoted(folder.Path() + "/signature"), file), 0)
                << file << " is signed";
        } else {
            EXPECT_EQ(SignatureTool("verify -CAfile " + Quoted(ca), file), 0) << file;
        }
    }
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
    std::string Setup() const { return WindowsProgram("kx7-cal-" KX7_VERSION "-setup.exe"); }
    std::string NextSetup() const { return WindowsProgram("next/kx7-cal-" KX7_NEXT_VERSION "-setup.exe"); }
    std::string Uninstaller() const { return InstallFolder + "\\uninstall.exe"; }
    // The version of the installed kx7-cal.exe, "" for none.
    std::string InstalledVersion() const { return VersionOf(Folder() + "/kx7-cal.exe").Texts["FileVersion"]; }

    int Run(const std::vector<std::string>& argv) const
    {
        int exitCode = -1;
        Prefix.Run(argv, &exitCode, Server.Display());
        return exitCode;
    }

    void Install(const std::string& setup)
    {
        ASSERT_TRUE(Exists(setup)) << setup << ": build the Windows build's targets installer and upgrade_installer";
        ASSERT_EQ(Run({setup, "/S"}), 0);
    }

    bool KeyExists() const
    {
        int exitCode = -1;
        Prefix.Run({"reg", "query", Key}, &exitCode, Server.Display());
        return exitCode == 0;
    }

    // A value of the uninstall key as `reg` shows it, "" when it has none;
    // `reg` writes texts in the ANSI code page, here 932.
    std::string Registered(const std::string& name, const std::string& type = "REG_SZ") const
    {
        int exitCode = -1;
        std::string said = Prefix.Run({"reg", "query", Key, "/v", name}, &exitCode, Server.Display(), CodePage932());
        const std::string mark = type + "    ";
        size_t value = said.find(mark);
        if (exitCode != 0 || value == std::string::npos) return "";
        value += mark.size();
        return Utf8FromCp932(said.substr(value, said.find("\r\n", value) - value));
    }

    // Everything that the installer puts in place is there.
    bool AllInstalled() const
    {
        for (const std::string& file : GuideFiles()) {
            if (!Exists(Folder() + "/" + file)) return false;
        }
        return Exists(Folder() + "/kx7-cal.exe") && Exists(Folder() + "/uninstall.exe") && Exists(Shortcut()) &&
               Exists(GuideShortcut()) && KeyExists();
    }

    // Nothing of it is left.
    bool NoneLeft() const { return !Exists(Folder()) && !Exists(Shortcut()) && !Exists(GuideShortcut()) && !KeyExists(); }

    // The uninstaller hands over to a copy of itself and returns at once.
    void UninstallSilently()
    {
        EXPECT_EQ(Run({Uninstaller(), "/S"}), 0);
        EXPECT_TRUE(Within(60000, [&] { return NoneLeft(); }))
            << "folder " << Exists(Folder()) << ", shortcut " << Exists(Shortcut()) << ", guide's shortcut "
            << Exists(GuideShortcut()) << ", key " << KeyExists();
    }

    // Run in place, the uninstaller does the work itself and ends with its
    // exit code: given `_?=` and the folder, unquoted, as a batch file gives
    // them.
    int UninstallInPlace()
    {
        const std::string script = Prefix.Path() + "/drive_c/kx7-uninstall.bat";
        std::ofstream(script) << '"' << Uninstaller() << "\" /S _?=" << InstallFolder << "\r\nexit /b %ERRORLEVEL%\r\n";
        int exitCode = Run({"cmd", "/c", "C:\\kx7-uninstall.bat"});
        unlink(script.c_str());
        return exitCode;
    }

    // The installed program, started; its window is shown.
    struct Running {
        std::unique_ptr<kx7sim::SimUnit> Unit;
        std::unique_ptr<Child> Tool;
        std::unique_ptr<Probe> Window;
    };
    void Start(Running& running)
    {
        running.Unit = std::make_unique<kx7sim::SimUnit>(Prefix.PortFolder(), 3);
        running.Tool = Prefix.Start({InstallFolder + "\\kx7-cal.exe"}, Server.Display());
        running.Window = std::make_unique<Probe>(Prefix, WindowsProgram("kx7-probe.exe"), Server.Display());
        // A busy machine may take many seconds to start a program under Wine.
        ASSERT_EQ(running.Window->Ask("window 60000 " + Utf8FromCp932(FormMainDescription().Caption.Bytes()), 70000),
                  "ok");
    }
    void Quit(Running& running)
    {
        ASSERT_EQ(running.Window->Ask("click " + ProbeName("QuitBtn")), "ok");
        EXPECT_EQ(running.Tool->Wait(30000), 0);
    }

    // "ok" when the tool's window has the program's icon: Wine gives the X
    // window the window class's icons (_NET_WM_ICON, each its width, height
    // and pixels), and at least a third of each is the icon's blue, which
    // Wine's own icon for a class without one does not have. Else what the
    // window has.
    std::string WindowIcons() const
    {
        std::vector<std::string> windows =
            Server.VisibleWindows(Utf8FromCp932(FormMainDescription().Caption.Bytes()));
        if (windows.empty()) return "no window";
        std::string listed =
            Shell("DISPLAY=" + Server.Display() + " xprop -notype -id " + windows[0] + " 32c _NET_WM_ICON 2>&1");
        std::vector<uint32_t> values;
        std::regex number("[0-9]+");
        size_t start = listed.find('=');
        if (start == std::string::npos) return listed;
        for (auto m = std::sregex_iterator(listed.begin() + start, listed.end(), number); m != std::sregex_iterator();
             ++m) {
            values.push_back(static_cast<uint32_t>(std::stoul(m->str())));
        }
        std::string icons;
        bool theProgramsIcon = !values.empty();
        for (size_t at = 0; at + 2 <= values.size();) {
            size_t pixels = values[at] * values[at + 1];
            if (pixels == 0 || at + 2 + pixels > values.size()) return "a broken icon: " + listed;
            size_t blue = std::count(values.begin() + at + 2, values.begin() + at + 2 + pixels, 0xFF2F5D8Au);
            icons += std::to_string(values[at]) + "x" + std::to_string(values[at + 1]) + " " +
                     std::to_string(100 * blue / pixels) + " % blue; ";
            theProgramsIcon = theProgramsIcon && 3 * blue >= pixels;
            at += 2 + pixels;
        }
        return theProgramsIcon ? "ok" : "icons: " + icons;
    }

    WinePrefix& Prefix = WinePrefix::Shared();
    XServer Server;
};

TEST_F(Installer, InstallsRunsAndUninstallsSilently)
{
    Install(Setup());
    EXPECT_TRUE(AllInstalled());
    ASSERT_GE(GuideFiles().size(), 2u);
    EXPECT_EQ(Registered("DisplayName"), Utf8("KX7 設定/校正プログラム"));
    EXPECT_EQ(Registered("DisplayVersion"), KX7_VERSION);
    EXPECT_EQ(Registered("Publisher"), "kx7-cal developers");
    EXPECT_EQ(Registered("DisplayIcon"), InstallFolder + "\\kx7-cal.exe,0");
    EXPECT_EQ(Registered("HelpLink"), InstallFolder + "\\guide.html");
    // What the files take, in KiB.
    off_t bytes = 0;
    for (const std::string& file : GuideFiles()) bytes += std::ifstream(Folder() + "/" + file, std::ios::ate).tellg();
    for (const char* file : {"kx7-cal.exe", "uninstall.exe", "README.md", "LICENSE"}) {
        bytes += std::ifstream(Folder() + "/" + file, std::ios::ate).tellg();
    }
    std::string size = Registered("EstimatedSize", "REG_DWORD");
    ASSERT_EQ(size.rfind("0x", 0), 0u) << size;
    EXPECT_NEAR(std::stol(size, nullptr, 16), bytes / 1024, 1) << size;
    EXPECT_EQ(IconSizes(Folder() + "/uninstall.exe"), AllSizes);
    if (*KX7_SIGNING_CA) {
        EXPECT_EQ(SignatureTool("verify -CAfile " + Quoted(KX7_SIGNING_CA), Folder() + "/uninstall.exe"), 0);
    }
    // The licence as Windows' editors show it, in lines that end in CR LF.
    std::string license = FileText(Folder() + "/LICENSE");
    EXPECT_EQ(license, std::regex_replace(FileText(KX7_LICENSE), std::regex("\n"), "\r\n"));

    Running running;
    Start(running);
    EXPECT_EQ(WindowIcons(), "ok");
    EXPECT_EQ(RunConnectionCheck(*running.Window, *running.Unit), Utf8("KX7 ユニット接続確認できました : V102"));
    Quit(running);

    UninstallSilently();
}

// A later version installs over the installed one and takes its place in
// the list of installed programs.
TEST_F(Installer, UpgradesSilently)
{
    Install(Setup());
    ASSERT_EQ(InstalledVersion(), KX7_VERSION);
    Install(NextSetup());
    EXPECT_EQ(InstalledVersion(), KX7_NEXT_VERSION);
    EXPECT_EQ(Registered("DisplayVersion"), KX7_NEXT_VERSION);
    EXPECT_TRUE(AllInstalled());
    UninstallSilently();
}

// While the tool runs, an upgrade or an uninstallation changes nothing: in
// silent mode they end with their refusal, and a box asks the operator to
// end the tool, or to cancel. Once it has ended, both go ahead.
TEST_F(Installer, LeavesARunningCopyAlone)
{
    Install(Setup());
    Running running;
    Start(running);

    EXPECT_EQ(Run({NextSetup(), "/S"}), Refused);
    EXPECT_EQ(InstalledVersion(), KX7_VERSION);
    EXPECT_EQ(Registered("DisplayVersion"), KX7_VERSION);
    EXPECT_EQ(UninstallInPlace(), Refused);
    EXPECT_TRUE(AllInstalled());
    EXPECT_EQ(InstalledVersion(), KX7_VERSION);

    auto setup = Prefix.Start({NextSetup()}, Server.Display());
    EXPECT_EQ(running.Window->Ask("box 30000"),
              Utf8("KX7 設定/校正プログラム セットアップ\tKX7 設定/校正プログラム が起動しています。"
                   "プログラムを終了してから [再試行] を押してください。"));
    EXPECT_EQ(running.Window->Ask("press 2"), "ok");  // キャンセル
    EXPECT_EQ(setup->Wait(30000), Refused);
    EXPECT_EQ(InstalledVersion(), KX7_VERSION);

    Quit(running);
    Install(NextSetup());
    EXPECT_EQ(InstalledVersion(), KX7_NEXT_VERSION);
    UninstallSilently();
}

}  // namespace
