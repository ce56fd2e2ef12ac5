// The run time of the class library: counted 8-bit texts (code page 932
// bytes), its exception classes and the conversions between texts and
// integers.
#pragma once

#include <string>

class AnsiString {
public:
    AnsiString() = default;
    AnsiString(const char* text);  // up to the terminator
    AnsiString(const char* text, int length);
    explicit AnsiString(std::string bytes);

    int Length() const { return static_cast<int>(FBytes.size()); }
    bool IsEmpty() const { return FBytes.empty(); }
    const char* c_str() const { return FBytes.c_str(); }
    const std::string& Bytes() const { return FBytes; }

    friend AnsiString operator+(const AnsiString& a, const AnsiString& b);
    friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.FBytes == b.FBytes; }
    friend bool operator!=(const AnsiString& a, const AnsiString& b) { return a.FBytes != b.FBytes; }

private:
    std::string FBytes;
};

// The class library's exception class; a start-up catches it around the run.
class Exception {
public:
    explicit Exception(const AnsiString& message) : Message(message) {}
    virtual ~Exception() = default;
    AnsiString Message;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Skips leading blanks (0x20 only), then takes "+" or "-" with decimal
// digits, or unsigned hexadecimal after "$", "x", "X", "0x" or "0X" (all 32
// bits, taken as signed). Anything else raises EConvertError.
int StrToInt(const AnsiString& text);
AnsiString IntToStr(int value);
