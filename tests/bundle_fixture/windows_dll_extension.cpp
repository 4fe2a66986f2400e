// Stands in for Python's own _msi.pyd, which imports Cabinet.dll and msi.dll:
// both are part of every Windows, so the check must not warn about them. It
// is never loaded.
#include <cstdint>
#include <windows.h>
#include <fci.h>
#include <msi.h>

extern "C" __declspec(dllimport) int fixturePythonMain();
extern "C" __declspec(dllexport) void* PyInit__msi() {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(
      fixturePythonMain() + MsiCloseHandle(0) + FCIDestroy(nullptr)));
}
