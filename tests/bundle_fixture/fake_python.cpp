// Stands in for python.exe in bundle fixtures: a console program that
// imports from python3XX.dll and vcruntime140.dll, as the real one does. It
// is never run; the bundle check reads its import table.
extern "C" __declspec(dllimport) int fixturePythonMain();
extern "C" __declspec(dllimport) int fixtureRuntimeMarker();
int main() { return fixturePythonMain() + fixtureRuntimeMarker(); }
