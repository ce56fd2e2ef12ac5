// The system's texts where they meet Windows' W functions: code page 932
// bytes, legible whatever the PC's ANSI code page.
#pragma once

#include <windows.h>

#include <string>

#include "System.h"

std::wstring WideFromCp932(const std::string& bytes);
// A character that code page 932 cannot hold becomes "?".
std::string Cp932FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& bytes);

AnsiString TextOf(HWND window);
void SetText(HWND window, const AnsiString& text);
