// Win32 names and messages as the tools carry them: UTF-8 inside, UTF-16 at
// the system's wide API.
#pragma once

#include <string>

// UTF-8 and UTF-16, both ways.
std::wstring wideOf(const std::string &utf8);
std::string utf8Of(const std::wstring &text);
// The system's sentence for a Win32 error code, without its final stop.
std::string systemMessage(unsigned long code);
