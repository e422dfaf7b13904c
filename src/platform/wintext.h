#pragma once

#include <string>

// Text at the edge of the Windows API, which speaks UTF-16.
namespace WinText {

// UTF-8 to UTF-16; *ok false (and an empty result) for broken UTF-8.
std::wstring wideFromUtf8(const std::string& utf8, bool* ok);
std::string utf8FromWide(const std::wstring& wide);
// The system's sentence for an error code (GetLastError()), without the line end.
std::string errorText(unsigned long code);

} // namespace WinText
