// What the serial component does on both builds, as one table of scenarios
// that each build's test runs through its own driver: the Linux component
// in-process, the Windows build's under Wine through SerialProbe.exe. Each
// scenario is a script of named steps (SerialScript.h) against the
// simulated unit on COM3, with what each step must give and what the unit
// must have seen after.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialScript.h"
#include "SimUnit.h"

// What a step must give; what is left unset is not checked.
struct Want {
    std::optional<int> Result;
    std::optional<std::string> Bytes;
    double MoreThanMs = -1;
    double LessThanMs = -1;

    // Strictly more than ms took the step.
    Want& After(double ms);
    Want& Within(double ms);
};
Want Gives(int result);
// A read's result and bytes.
Want Reads(const std::string& bytes);
// The component's Port and PortName.
Want Names(int port, const std::string& portName);

struct NamedStep {
    std::string Name;
    std::string Step;
    Want Gives;
};

struct SerialScenario {
    std::string Name;  // letters and digits, for the test's name
    // Sets up what the steps meet besides the unit's rules, in the port
    // folder; what it gives back lives until the scenario has been checked.
    std::function<std::shared_ptr<void>(kx7sim::SimUnit& unit, const std::string& folder)> Prepare;
    std::vector<NamedStep> Steps;
    // What the unit (and the line) must show after the steps.
    std::function<void(kx7sim::SimUnit& unit)> After;
};

// Prints the scenario's name when a test of it fails.
void PrintTo(const SerialScenario& scenario, std::ostream* out);
std::string ScenarioName(const testing::TestParamInfo<SerialScenario>& info);

std::vector<SerialScenario> SerialScenarios();

// A build's component: runs the steps in order, one outcome a step.
using SerialDriver = std::function<std::vector<StepOutcome>(const std::vector<std::string>& steps)>;

// Prepares the scenario on the unit in its port folder, runs its steps
// through the driver and checks each by its name, then the unit.
void RunScenario(const SerialScenario& scenario, kx7sim::SimUnit& unit, const std::string& folder,
                 const SerialDriver& driver);
