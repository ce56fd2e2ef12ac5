// The process's environment variables.
#pragma once

#include <string>

// The value of the variable; empty when it is not set.
std::string EnvironmentVariable(const char* name);
