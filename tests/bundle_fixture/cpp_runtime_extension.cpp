// Stands in for an extension module built with Visual C++ that imports its
// C++ runtime, msvcp140.dll, which clean Windows machines lack.
#include <cstdint>

extern "C" __declspec(dllimport) int fixturePythonMain();
extern "C" __declspec(dllimport) long long _Query_perf_frequency();
extern "C" __declspec(dllexport) void* PyInit_cppext() {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(fixturePythonMain() + _Query_perf_frequency()));
}
