// Stands in for an extension module that crashes when it is imported: its
// module initialisation writes through a null pointer. It needs nothing of
// Python's, so it is built without Python's headers.
extern "C" __declspec(dllexport) void* PyInit_crasher() {
  *static_cast<volatile int*>(nullptr) = 1;
  return nullptr;
}
