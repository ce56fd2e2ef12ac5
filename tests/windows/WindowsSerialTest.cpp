// The Windows build's serial component under Wine, against the simulated
// unit published as the prefix's COM3: the behaviours that both builds
// share, each scenario run as one script of SerialProbe.exe.
#include <unistd.h>

#include <sstream>

#include "SerialScenarios.h"
#include "SimUnit.h"
#include "Testing.h"
#include "Wine.h"

namespace {

class WindowsSerialBehaviour : public ::testing::TestWithParam<SerialScenario> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(WindowsProgram("SerialProbe.exe").c_str(), R_OK), 0) << "the Windows build has no probe";
        Unit = std::make_unique<kx7sim::SimUnit>(Prefix().PortFolder(), 3);
    }

    static const WinePrefix& Prefix() { return WinePrefix::Shared(); }

    // Every step must have answered.
    static std::vector<StepOutcome> Run(const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv{WindowsProgram("SerialProbe.exe")};
        argv.insert(argv.end(), steps.begin(), steps.end());
        int exitCode = -1;
        std::string output = Prefix().Run(argv, &exitCode);
        EXPECT_EQ(exitCode, 0) << output;
        std::vector<StepOutcome> outcomes;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) outcomes.push_back(OutcomeOf(line));
        EXPECT_EQ(outcomes.size(), steps.size()) << output;
        outcomes.resize(steps.size());
        return outcomes;
    }

    std::unique_ptr<kx7sim::SimUnit> Unit;
};

TEST_P(WindowsSerialBehaviour, UnderWine)
{
    RunScenario(GetParam(), *Unit, Prefix().PortFolder(), Run);
}

INSTANTIATE_TEST_SUITE_P(Both, WindowsSerialBehaviour, ::testing::ValuesIn(SerialScenarios()), ScenarioName);

}  // namespace
