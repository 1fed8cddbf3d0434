// How a multiply method is set up: every kernel family describes its methods
// in one table of its own (which table builder, which entries, whether a
// per-thread scratch is needed) and joins the registry with one line in
// gf16_method_registry.cpp.
#pragma once

#include <cstddef>

#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_kernels.h"
#include "gf16/gf16_methods.h"

struct Galois16MethodSetup {
  Galois16Methods method;
  // Builds the method's read-only table into *scratch (left null when the
  // method has none). False when the method cannot be used: kernels not built
  // in, or no table. Null builder: always usable, no table.
  bool (*buildScratch)(void** scratch, int32_t codeWriteStrategy);
  // Writes the method's entries; entries it does not name keep their defaults.
  void (*wire)(Galois16MulKernels& kernels);
  // Per-thread mutable scratch of the code-generating methods; null otherwise.
  void* (*mutScratchAlloc)();
  void (*mutScratchFree)(void* mutScratch);
};

struct Galois16MethodFamily {
  const Galois16MethodSetup* setups;
  size_t count;
  // Sets the family's availability flags.
  void (*markAvailable)(Gf16FamilyAvailability& families);
};

// The methods a multiplier can be set up with, and the families built in.
struct Galois16MethodCatalogue {
  const Galois16MethodFamily* const* families;
  size_t familyCount;
  Gf16FamilyAvailability available;

  const Galois16MethodSetup* find(Galois16Methods method) const;
};

// The catalogue of the kernels built into this program.
const Galois16MethodCatalogue& gf16_builtin_catalogue();

// Families (each defined beside its kernels).
extern const Galois16MethodFamily gf16_lookup_family;
