// How a multiply method is set up. A kernel family joins in one place:
//  - its kernels in per-processor files of its folder (shuffle/, xor/, ...);
//  - one common file with a table of Galois16MethodSetup rows, one per method
//    it builds in (the processor it needs, table builder, wiring of the
//    entries, per-thread scratch if any);
//  - one line in kFamilies (gf16_method_registry.cpp).
// A method is available exactly when some family registers a setup for it:
// the automatic choice (gf16_cpu_caps.h) and the method list consult the
// registered set, and a method without a row is never offered. A method that
// is registered but cannot run on the processor it is set up for, or in this
// build or process, says so by its row's condition or by failing its
// buildScratch; the automatic choice then takes the next row of its decision
// table.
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
  // Whether the processor the multiplier is set up for runs the method's
  // kernels (its instructions, and for generated code pages that may be
  // executed); null: every processor.
  bool (*runs)(const CpuCapabilities& processor) = nullptr;
};

// Whether a setup may be wired for a processor: its condition holds for the
// description, or this is the emulated build, where every member written
// with intrinsics runs on SIMDe. The code-generating methods (those with
// per-thread scratch) run the code they write natively, so they keep their
// condition there too. A method asked for by number on a processor without
// its instructions is refused here, so that set-up falls back instead of
// stopping on an illegal instruction.
inline bool gf16_setup_runs(const Galois16MethodSetup& setup, const CpuCapabilities& processor) {
  if (!setup.runs || setup.runs(processor)) return true;
#ifdef PAR2_EMULATED_BUILD
  return setup.mutScratchAlloc == nullptr;
#else
  return false;
#endif
}

struct Galois16MethodFamily {
  const Galois16MethodSetup* setups;
  size_t count;
};

// The methods a multiplier can be set up with.
struct Galois16MethodCatalogue {
  const Galois16MethodFamily* const* families;
  size_t familyCount;

  const Galois16MethodSetup* find(Galois16Methods method) const;
  // Every method some family registered.
  Gf16MethodSet registered() const;
};

// The catalogue of the kernels built into this program.
const Galois16MethodCatalogue& gf16_builtin_catalogue();

// Families (each defined beside its kernels).
extern const Galois16MethodFamily gf16_lookup_family;
extern const Galois16MethodFamily gf16_shuffle_family;
extern const Galois16MethodFamily gf16_shuffle2x_family;
extern const Galois16MethodFamily gf16_affine_family;
extern const Galois16MethodFamily gf16_arm_riscv_family;
extern const Galois16MethodFamily gf16_xor_family;
