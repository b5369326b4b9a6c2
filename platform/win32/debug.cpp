// Debug output to stderr.
#include "platform/win32/debug.h"

#include <cstdio>
#include <string>

#include "platform/win32/strings.h"

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  std::string line = text;
  // The empty test comes first because back() needs a non-empty string; empty text therefore
  // prints a bare newline.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  OutputDebugStringA(platform::Utf16ToUtf8(text).c_str());
}
