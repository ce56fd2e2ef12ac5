#include "Table.h"

#include <algorithm>
#include <cstdio>

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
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
