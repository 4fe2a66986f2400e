// Stands in for an extension module that imports a third-party DLL beside
// python312.dll: the check looks the DLL up where Windows' loader would.
#include <cstdint>

extern "C" __declspec(dllimport) int fixturePythonMain();
extern "C" __declspec(dllimport) int standInLibraryValue();
extern "C" __declspec(dllexport) void* PyInit_usesdll() {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(fixturePythonMain() + standInLibraryValue()));
}
