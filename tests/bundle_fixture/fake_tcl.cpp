// Stands in for Tcl's DLL (tcl86t.dll) in the tkinter fixtures: only its
// name, its place in _tkinter.pyd's import table and that it loads matter.
extern "C" __declspec(dllexport) int fixtureTclMarker() { return 0; }
