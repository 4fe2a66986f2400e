// The one place that includes the Windows headers, with the macros that shape
// them set first.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no winsock, OLE or RPC declarations
#endif
#ifndef NOMINMAX
#define NOMINMAX  // no min and max macros over std::min and std::max
#endif
#ifndef UNICODE
#define UNICODE  // the W forms of the calls and records
#endif
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: GetFinalPathNameByHandleW is declared from Vista on

#include <windows.h>
#include <shellapi.h>  // CommandLineToArgvW

// Wide text is UTF-16 on every host; on Windows wchar_t holds the same units.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a UTF-16 code unit");
