// The interface's out-of-line parts and the factories. The factories live
// here, in common code, so that the per-processor files only define their
// class's operations.
#include "hasher/hasher_input.h"

#include <cstdlib>
#include <new>

IHasherInput::IHasherInput() {}
IHasherInput::~IHasherInput() {}

void* hasher_allocObject(std::size_t size) {
  void* memory = nullptr;
  if (posix_memalign(&memory, 16, size) != 0 || memory == nullptr) throw std::bad_alloc();
  return memory;
}

namespace {
template <typename Hasher>
IHasherInput* createHasher() {
  return new (hasher_allocObject(sizeof(Hasher))) Hasher();
}
}  // namespace

// The destructors are each class's first virtual function, so defining them
// here puts every vtable and type_info into this common object: the
// per-processor objects then define no weak symbols.
HasherInput_Scalar::~HasherInput_Scalar() {}
HasherInput_SSE::~HasherInput_SSE() {}
HasherInput_ClMulScalar::~HasherInput_ClMulScalar() {}
HasherInput_ClMulSSE::~HasherInput_ClMulSSE() {}
HasherInput_BMI1::~HasherInput_BMI1() {}
HasherInput_AVX512::~HasherInput_AVX512() {}

IHasherInput* HasherInput_Scalar::create() {
  return createHasher<HasherInput_Scalar>();
}
IHasherInput* HasherInput_SSE::create() {
  return createHasher<HasherInput_SSE>();
}
IHasherInput* HasherInput_ClMulScalar::create() {
  return createHasher<HasherInput_ClMulScalar>();
}
IHasherInput* HasherInput_ClMulSSE::create() {
  return createHasher<HasherInput_ClMulSSE>();
}
IHasherInput* HasherInput_BMI1::create() {
  return createHasher<HasherInput_BMI1>();
}
IHasherInput* HasherInput_AVX512::create() {
  return createHasher<HasherInput_AVX512>();
}
