// What the header-only standard library code expects at link time, supplied
// without the C++ runtime library.
#include <cstddef>
#include <new>

#include "windows_api.h"

namespace {

[[noreturn]] void endWithFailureStatus() { ExitProcess(1); }

}  // namespace

// Memory comes from the process heap; when it is exhausted the launcher ends
// with its failure status.
void* operator new(std::size_t size) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
  if (memory == nullptr) endWithFailureStatus();
  return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { HeapFree(GetProcessHeap(), 0, memory); }
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { operator delete(memory); }

// The string code reports impossible lengths through these; without
// exceptions they end the launcher with its failure status.
namespace std {
[[noreturn]] void __throw_length_error(const char*) { endWithFailureStatus(); }
[[noreturn]] void __throw_logic_error(const char*) { endWithFailureStatus(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { endWithFailureStatus(); }
[[noreturn]] void __throw_bad_alloc() { endWithFailureStatus(); }
[[noreturn]] void __throw_bad_array_new_length() { endWithFailureStatus(); }
}  // namespace std
