/*
 * Helpers for the benchmark's pipe-delimited table: conversion to ms, a process's processor time
 * summed from /proc, order statistics on sorted copies of the samples, fixed-point text with a
 * unit, and the header and row printers, whose column widths match each other.
 */
#include "Table.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double ProcessCpuMs(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double ns = 0;
    DIR* folder = opendir(tasks.c_str());
    if (!folder) return 0;
    while (dirent* entry = readdir(folder)) {
        // Skips . and .., so each remaining entry is one thread.
        if (entry->d_name[0] == '.') continue;
        double taskNs = 0;
        // The first field of schedstat is the thread's time on a processor in ns; a thread already
        // gone adds 0.
        std::ifstream(tasks + "/" + entry->d_name + "/schedstat") >> taskNs;
        ns += taskNs;
    }
    closedir(folder);
    return ns / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Needs at least one value; on even counts this is the upper middle, e.g. index 2 of 4.
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // The rank is rounded down: p = 0.99 over 1000 values gives index 989.
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

std::string Fixed(double value, const char* unit, int decimals)
{
    char text[48];
    snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

std::string Ratio(double value, double reference)
{
    return Fixed(value / reference, "x", 2);
}

std::string Difference(double value, double reference)
{
    return Fixed(value - reference, "ms");
}

void Heading()
{
    printf("| %-46s | %-14s | %-14s | %-14s | %-24s | %-3s |\n", "figure", "measured", "reference", "ratio / diff.",
           "target", "met");
    printf("|%s|%s|%s|%s|%s|-----|\n", std::string(48, '-').c_str(), std::string(16, '-').c_str(),
           std::string(16, '-').c_str(), std::string(16, '-').c_str(), std::string(26, '-').c_str());
}

void Row(const std::string& figure, const std::string& value, const std::string& reference,
         const std::string& comparison, const char* target, bool met)
{
    printf("| %-46s | %-14s | %-14s | %-14s | %-24s | %-3s |\n", figure.c_str(), value.c_str(), reference.c_str(),
           comparison.c_str(), target, met ? "yes" : "no");
    fflush(stdout);
}
