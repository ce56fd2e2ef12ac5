// The benchmark's one table, and the figures its rows are made of.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
// Processor time of a process in ms, all its threads, from the
// scheduler's exact count.
double ProcessCpuMs(pid_t pid);
double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double p);
std::string Fixed(double value, const char* unit, int decimals = 3);
std::string Ratio(double value, double reference);
std::string Difference(double value, double reference);

void Heading();
void Row(const std::string& figure, const std::string& value, const std::string& reference,
         const std::string& comparison, const char* target, bool met);
