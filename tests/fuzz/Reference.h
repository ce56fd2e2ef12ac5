// An independent reading of the text-to-integer rules, for checking the
// run time's conversion: leading blanks (0x20) only; then "+" or "-" and
// decimal digits within 32 bits, or unsigned hexadecimal after "$", "x",
// "X", "0x" or "0X", all 32 bits taken as signed; nothing after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline std::optional<int32_t> ReferenceStrToInt(const std::string& text)
{
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    std::string rest = text.substr(i);
    auto all = [](const std::string& s, const char* set) {
        return !s.empty() && s.find_first_not_of(set) == std::string::npos;
    };
    std::string hex;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') hex = rest.substr(1);
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) hex = rest.substr(2);
    else {
        bool negative = rest[0] == '-';
        std::string digits = (rest[0] == '+' || rest[0] == '-') ? rest.substr(1) : rest;
        if (!all(digits, "0123456789")) return std::nullopt;
        size_t first = digits.find_first_not_of('0');
        std::string significant = first == std::string::npos ? "0" : digits.substr(first);
        if (significant.size() > 10) return std::nullopt;
        int64_t value = std::stoll(significant);
        if (negative) value = -value;
        if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(value);
    }
    if (!all(hex, "0123456789abcdefABCDEF")) return std::nullopt;
    size_t first = hex.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : hex.substr(first);
    if (significant.size() > 8) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(std::stoull(significant, nullptr, 16)));
}
