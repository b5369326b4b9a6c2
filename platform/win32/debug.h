// Debug output: written to stderr, one line per call.
#pragma once

#include "platform/win32/types.h"

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
