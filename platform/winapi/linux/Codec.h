// Code page 932 (Windows-31J) bytes against UTF-8, where the system's texts
// meet the window toolkit or a terminal.
#pragma once

#include <string>

// Opens both converters, so that no later conversion can fail; false, with
// errno set, when the C library cannot. A conversion opens them itself
// when they are not open yet, and raises std::runtime_error when it cannot.
bool OpenCp932Codec();

// A character that code page 932 cannot hold becomes "?".
std::string Cp932FromUtf8(const std::string& utf8);
// A byte sequence that is no code page 932 character becomes U+FFFD.
std::string Utf8FromCp932(const std::string& cp932);
