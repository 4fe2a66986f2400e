// What the compiler and the header-only standard library code expect at link
// time, supplied without the C and C++ runtime libraries.
#include <cstddef>
#include <new>

#include "windows_api.h"

namespace {

[[noreturn]] void endOutOfMemory() { ExitProcess(1); }

}  // namespace

// Memory comes from the process heap; when it is exhausted the launcher ends
// with its failure status.
void* operator new(std::size_t size) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
  if (memory == nullptr) endOutOfMemory();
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
[[noreturn]] void __throw_length_error(const char*) { endOutOfMemory(); }
[[noreturn]] void __throw_logic_error(const char*) { endOutOfMemory(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { endOutOfMemory(); }
[[noreturn]] void __throw_bad_alloc() { endOutOfMemory(); }
[[noreturn]] void __throw_bad_array_new_length() { endOutOfMemory(); }
}  // namespace std

// The compiler turns copies and fills into these calls. This file is built
// with -fno-builtin and without loop-to-call patterns so that the loops
// below do not become calls to themselves.
extern "C" {

void* memcpy(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  while (size-- != 0) *to++ = *from++;
  return destination;
}

void* memmove(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to < from) {
    while (size-- != 0) *to++ = *from++;
  } else {
    while (size-- != 0) to[size] = from[size];
  }
  return destination;
}

void* memset(void* destination, int value, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  while (size-- != 0) *to++ = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* left, const void* right, std::size_t size) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (; size != 0; --size, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
