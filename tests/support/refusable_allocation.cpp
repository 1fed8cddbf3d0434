// Out of line, so that no caller sees malloc and free behind new and delete.
#include "support/refusable_allocation.h"

#include <cstdlib>
#include <new>

// Puts a refusal check in front of malloc for each form of new, while the delete forms all end in
// free. The array forms forward to the single-object ones, so a request is checked once.
void* operator new(size_t size) {
  if (RefuseAllocation(size)) throw std::bad_alloc();
  // malloc may return null for zero bytes, which would look like exhausted memory here.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (RefuseNothrowAllocation(size)) return nullptr;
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
