// Stands in for Tk's DLL (tk86t.dll) in the tkinter fixtures: only its
// name, its place in _tkinter.pyd's import table and that it loads matter.
extern "C" __declspec(dllexport) int fixtureTkMarker() { return 0; }
