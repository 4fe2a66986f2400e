// Stands in for the extension module of a cp312-win_amd64 wheel: it exports
// its module's init function and imports from python312.dll, as a real one
// does. It is never loaded; the bundle check reads its header and imports.
#include <cstdint>

extern "C" __declspec(dllimport) int fixturePythonMain();
extern "C" __declspec(dllexport) void* PyInit_winext() {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(fixturePythonMain()));
}
