// Built for Windows only: UTF-8, the program's texts, to and from UTF-16, the Windows API's;
// the system's words for an error code.
#pragma once

#include <string>

namespace tarnwick {

std::wstring wideFromUTF8(const std::string& text);
std::string utf8FromWide(const std::wstring& wide);

// The system's message for a GetLastError code, without the closing period and line break.
std::string systemErrorText(unsigned long code);

}  // namespace tarnwick
