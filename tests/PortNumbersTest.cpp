// COM numbers of the devices that have no entry in the port folder, on
// made-up /sys and /dev trees: one step per look at the machine, as an
// operator plugs adapters in and out between them.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "PortFolder.h"
#include "Testing.h"

namespace {

struct Step {
    // What the machine has: "ttyS<n>:<type>" is a ttyS port with that
    // type in sysfs, "ttyS<n>" one with none; anything else is a node.
    std::string Devices;
    // The device of COM1, COM2, ... COM6, "-" for none.
    const char* Numbers;
};

struct Case {
    const char* Name;
    std::vector<Step> Steps;
};

class Machine {
public:
    DeviceTree Tree() const { return {FRoot.Path() + "/sys", FRoot.Path() + "/dev"}; }

    void Show(const std::string& devices)
    {
        Shell("rm -rf '" + FRoot.Path() + "/sys' '" + FRoot.Path() + "/dev'; mkdir -p '" + FRoot.Path() +
              "/sys/class/tty' '" + FRoot.Path() + "/dev'");
        std::istringstream words(devices);
        for (std::string word; words >> word;) {
            std::string name = word.substr(0, word.find(':'));
            std::ofstream(Tree().Dev + "/" + name).put('\n');
            if (word.find(':') == std::string::npos) continue;
            std::string folder = Tree().Sys + "/class/tty/" + name;
            mkdir(folder.c_str(), 0700);
            std::ofstream(folder + "/type") << word.substr(word.find(':') + 1) << "\n";
        }
    }

    std::string Numbers(PortNumbers& numbers) const
    {
        std::string shown;
        for (int port = 1; port <= 6; ++port) {
            std::string device = numbers.DeviceOf(port);
            if (device.rfind(Tree().Dev + "/", 0) == 0) device = device.substr(Tree().Dev.size() + 1);
            shown += (port > 1 ? " " : "") + (device.empty() ? std::string("-") : device);
        }
        return shown;
    }

private:
    TempFolder FRoot;
};

// Most PCs have ttyS0 to ttyS31 whatever UARTs they have.
std::string Pc(const std::string& uarts)
{
    std::string devices;
    for (int n = 0; n < 32; ++n) {
        std::string name = "ttyS" + std::to_string(n);
        bool real = (" " + uarts + " ").find(" " + name + " ") != std::string::npos;
        devices += name + (real ? ":4 " : ":0 ");
    }
    return devices;
}

TEST(PortNumbers, UartsThenAdaptersEachKeepingItsNumber)
{
    const std::string one = Pc("ttyS0");
    const std::string two = Pc("ttyS0 ttyS1");
    const std::vector<Case> cases = {
        {"one UART: the first adapter is COM2", {{(one + "ttyUSB0"), "ttyS0 ttyUSB0 - - - -"}}},
        {"a CDC-ACM device alone is COM2 too", {{(one + "ttyACM0"), "ttyS0 ttyACM0 - - - -"}}},
        {"UARTs with gaps between them", {{"ttyS0:4 ttyS1:0 ttyS2:0 ttyS3:4 ttyUSB0", "ttyS0 ttyS3 ttyUSB0 - - -"}}},
        {"no sysfs: no UART is known", {{"ttyS0 ttyS1 ttyUSB0", "ttyUSB0 - - - - -"}}},
        {"adapters in numeric order, then CDC-ACM",
         {{(two + "ttyACM0 ttyUSB10 ttyUSB2"), "ttyS0 ttyS1 ttyUSB2 ttyUSB10 ttyACM0 -"}}},
        {"names that are not ports", {{"ttyS0:4 ttyUSB ttyUSBx ttyACM1a ttyS1x:4 ttyUSB3", "ttyS0 ttyUSB3 - - - -"}}},
        {"an earlier adapter unplugged: the later one keeps its number",
         {{(one + "ttyUSB0 ttyUSB1"), "ttyS0 ttyUSB0 ttyUSB1 - - -"},
          {(one + "ttyUSB1"), "ttyS0 - ttyUSB1 - - -"},
          {(one + "ttyUSB1 ttyUSB0"), "ttyS0 ttyUSB0 ttyUSB1 - - -"}}},
        // The kernel gives an adapter plugged in again a new name while the
        // old one is still open.
        {"an adapter plugged in again under a new name gets its number back",
         {{(two + "ttyUSB0 ttyACM0"), "ttyS0 ttyS1 ttyUSB0 ttyACM0 - -"},
          {(two + "ttyACM0"), "ttyS0 ttyS1 - ttyACM0 - -"},
          {(two + "ttyUSB1 ttyACM0"), "ttyS0 ttyS1 ttyUSB1 ttyACM0 - -"}}},
        {"new ones take the lowest free numbers, in order",
         {{(one + "ttyUSB1"), "ttyS0 ttyUSB1 - - - -"},
          {(one + "ttyACM0 ttyUSB0 ttyUSB1"), "ttyS0 ttyUSB1 ttyUSB0 ttyACM0 - -"},
          {(one + "ttyACM0 ttyUSB0"), "ttyS0 - ttyUSB0 ttyACM0 - -"},
          {(one + "ttyACM0 ttyUSB0 ttyACM1"), "ttyS0 ttyACM1 ttyUSB0 ttyACM0 - -"}}},
        {"nothing at all", {{"", "- - - - - -"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Machine machine;
        PortNumbers numbers(machine.Tree());
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            machine.Show(c.Steps[i].Devices);
            EXPECT_EQ(machine.Numbers(numbers), c.Steps[i].Numbers) << "step " << i + 1;
        }
        EXPECT_EQ(numbers.DeviceOf(0), "");
        EXPECT_EQ(numbers.DeviceOf(-1), "");
    }
}

}  // namespace
