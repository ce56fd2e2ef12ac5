// Texts between the code pages that the program meets and Windows' W
// functions: the system's code page 932 bytes, legible whatever the PC's
// ANSI code page, and UTF-8.
#pragma once

#include <string>

std::wstring WideFromCp932(const std::string& bytes);
// A character that code page 932 cannot hold becomes "?".
std::string Cp932FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& bytes);
std::string Utf8FromWide(const std::wstring& text);
