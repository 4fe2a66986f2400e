// Stands in for _tkinter.pyd, tkinter's extension module: it exports its
// init function and imports from python312.dll, tcl86t.dll and tk86t.dll, as
// the one of a Windows installation does, so that loading it needs all three.
#include <cstdint>

extern "C" __declspec(dllimport) int fixturePythonMain();
extern "C" __declspec(dllimport) int fixtureTclMarker();
extern "C" __declspec(dllimport) int fixtureTkMarker();
extern "C" __declspec(dllexport) void* PyInit__tkinter() {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(fixturePythonMain() + fixtureTclMarker() +
                                                            fixtureTkMarker()));
}
