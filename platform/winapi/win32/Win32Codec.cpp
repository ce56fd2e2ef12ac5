/*
 * Converts byte strings in code page 932 or UTF-8 to and from wide strings with the Windows
 * conversion functions. Each direction makes two calls: the first to size the result, the second
 * to fill it.
 */
#include "Win32Codec.h"

#include "Windows.h"

namespace {

std::wstring Wide(UINT codePage, const std::string& bytes)
{
    int length = static_cast<int>(bytes.size());
    // With a null buffer the call returns the count it needs, so the string is sized exactly; an
    // empty input or a failed call returns 0 and gives an empty result.
    int size = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), length, text.data(), size);
    return text;
}

// UTF-8 takes no default character.
std::string Narrow(UINT codePage, const std::wstring& text, const char* unmapped)
{
    int length = static_cast<int>(text.size());
    int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, unmapped, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), length, bytes.data(), size, unmapped, nullptr);
    return bytes;
}

}  // namespace

std::wstring WideFromCp932(const std::string& bytes)
{
    return Wide(932, bytes);
}

std::string Cp932FromWide(const std::wstring& text)
{
    return Narrow(932, text, "?");
}

std::wstring WideFromUtf8(const std::string& bytes)
{
    return Wide(CP_UTF8, bytes);
}

std::string Utf8FromWide(const std::wstring& text)
{
    return Narrow(CP_UTF8, text, nullptr);
}
