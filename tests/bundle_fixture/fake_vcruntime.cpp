// Stands in for vcruntime140.dll in bundle fixtures: only its name and its
// place in the import tables matter.
extern "C" __declspec(dllexport) int fixtureRuntimeMarker() { return 0; }
