// How a multiply method is set up. A kernel family joins in one place:
//  - its kernels in per-processor files of its folder (shuffle/, xor/, ...);
//  - one common file with a table of Galois16MethodSetup rows, one per method
//    (table builder, wiring of the entries, per-thread scratch if any) and a
//    markAvailable that sets the family's flags in Gf16FamilyAvailability;
//  - one line in kFamilies (gf16_method_registry.cpp).
// The catalogue of names and descriptions (gf16mul.cpp), the default choice
// and the listing order (gf16_cpu_caps.cpp) already know every method and
// consult the availability flags, so they need no change.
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
extern const Galois16MethodFamily gf16_shuffle_family;
extern const Galois16MethodFamily gf16_affine_family;
extern const Galois16MethodFamily gf16_arm_riscv_family;
