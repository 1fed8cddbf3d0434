// Lets a test make every small allocation of one thread fail: the global
// allocation functions of the test binary that includes this (once, in its
// one source file) throw std::bad_alloc for requests below 1 MiB on a thread
// that has set failsmallallocations. Larger buffers still come, so a helper
// gets its working memory and fails only at its bookkeeping.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace scanner_test {
inline thread_local bool failsmallallocations = false;
}  // namespace scanner_test

void* operator new(size_t size) {
  if (scanner_test::failsmallallocations && size < (size_t(1) << 20)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (scanner_test::failsmallallocations && size < (size_t(1) << 20)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
  std::free(memory);
}
