/*
 * Finds a method's set-up row, and collects the set of methods that have one, by walking the rows
 * of every family in the built-in table.
 */
#include "gf16/gf16_method_registry.h"

namespace {

// Every kernel family built into the program, one line each.
const Galois16MethodFamily* const kFamilies[] = {
    &gf16_lookup_family, &gf16_shuffle_family,   &gf16_shuffle2x_family,
    &gf16_affine_family, &gf16_arm_riscv_family, &gf16_xor_family,
};

}  // namespace

// The scan is linear: should two families list the same method, the earlier one in the table wins.
const Galois16MethodSetup* Galois16MethodCatalogue::find(Galois16Methods method) const {
  for (size_t f = 0; f < familyCount; ++f)
    for (size_t i = 0; i < families[f]->count; ++i)
      if (families[f]->setups[i].method == method) return &families[f]->setups[i];
  return nullptr;
}

Gf16MethodSet Galois16MethodCatalogue::registered() const {
  Gf16MethodSet set;
  for (size_t f = 0; f < familyCount; ++f)
    for (size_t i = 0; i < families[f]->count; ++i) {
      const int method = families[f]->setups[i].method;
      // std::bitset::set throws on a position past its size, so numbers outside 0 to 29 are
      // skipped.
      if (method >= 0 && method < GF16_METHOD_COUNT) set.set(method);
    }
  return set;
}

const Galois16MethodCatalogue& gf16_builtin_catalogue() {
  static const Galois16MethodCatalogue catalogue{kFamilies, sizeof kFamilies / sizeof kFamilies[0]};
  return catalogue;
}
