/*
 * Reads one environment variable and maps an unset one to an empty string.
 */
#include "Environment.h"

#include <cstdlib>

std::string EnvironmentVariable(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}
