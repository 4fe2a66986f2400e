// Stands in for a third-party DLL that a wheel's extension module imports
// (as a game library's modules import SDL.dll): only its name and its
// place matter.
extern "C" __declspec(dllexport) int standInLibraryValue() { return 1; }
