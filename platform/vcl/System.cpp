/*
 * Builds AnsiString texts and converts between integers and text. StrToInt rests on Convert, which
 * checks the range after every digit.
 */
#include "System.h"

#include <cstdint>
#include <cstring>

// A null pointer gives an empty text.
AnsiString::AnsiString(const char* text) : FBytes(text ? text : "") {}

AnsiString::AnsiString(const char* text, int length) : FBytes(text, static_cast<size_t>(length)) {}

AnsiString::AnsiString(std::string bytes) : FBytes(std::move(bytes)) {}

AnsiString operator+(const AnsiString& a, const AnsiString& b)
{
    return AnsiString(a.FBytes + b.FBytes);
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits of one base up to the end of the text, at least one; false on
// anything else or a value beyond max.
bool ParseDigits(const char* p, int base, uint64_t max, uint64_t& value)
{
    value = 0;
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p) {
        int digit = HexDigit(*p);
        if (digit < 0 || digit >= base) return false;
        value = value * base + digit;
        // Since max is at most 0xFFFFFFFF, value times 16 plus 15 always fits in 64 bits.
        if (value > max) return false;
    }
    return true;
}

bool Convert(const std::string& text, int& result)
{
    // An embedded NUL would end the C string early; rejecting it keeps "12\0x" from reading as 12.
    if (text.find('\0') != std::string::npos) return false;
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    uint64_t value = 0;
    if (*p == '$' || *p == 'x' || *p == 'X' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
        p += (*p == '0') ? 2 : 1;
        if (!ParseDigits(p, 16, 0xFFFFFFFFu, value)) return false;
        // Example: "$FFFFFFFF" gives 0xFFFFFFFF, which is taken as -1.
        result = static_cast<int32_t>(static_cast<uint32_t>(value));
        return true;
    }
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // The limit lets -2147483648 through, but +2147483648 fails.
    if (!ParseDigits(p, 10, negative ? 2147483648u : 2147483647u, value)) return false;
    result = negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
    return true;
}

}  // namespace

int StrToInt(const AnsiString& text)
{
    int result = 0;
    if (!Convert(text.Bytes(), result)) {
        throw EConvertError(AnsiString("'") + text + "' は整数ではありません");
    }
    return result;
}

AnsiString IntToStr(int value)
{
    return AnsiString(std::to_string(value));
}
