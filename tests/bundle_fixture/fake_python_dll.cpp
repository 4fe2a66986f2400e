// Stands in for python3XX.dll in bundle fixtures: it imports from the
// runtime DLL, as the real one does.
extern "C" __declspec(dllimport) int fixtureRuntimeMarker();
extern "C" __declspec(dllexport) int fixturePythonMain() { return fixtureRuntimeMarker(); }
