/*
 * Answers whether a processor belongs to a group by looking its model or family number up in a
 * fixed list. The Intel tests see the model alone, so a caller must have established family 6
 * first: the same number in another family would match too.
 */
#include "cpu/cpu_models.h"

#include <cstddef>

namespace {

template <size_t N>
bool inList(unsigned model, const unsigned (&list)[N]) {
  for (unsigned entry : list)
    if (entry == model) return true;
  return false;
}

const unsigned kCore2[] = {0x0F, 0x16};
const unsigned kAtom[] = {0x1C, 0x26, 0x27, 0x35, 0x36, 0x37, 0x4A, 0x4C, 0x4D, 0x5A, 0x5D};
const unsigned kLaterAtom[] = {0x5C, 0x5F, 0x7A, 0x86, 0x8A, 0x96, 0x9C};
const unsigned kNehalem[] = {0x1A, 0x1E, 0x25, 0x2C, 0x2E, 0x2F};
const unsigned kSandyBridge[] = {0x2A, 0x2D, 0x3A, 0x3C, 0x3D, 0x3E, 0x3F, 0x45, 0x46, 0x47, 0x4E,
                                 0x4F, 0x55, 0x56, 0x5E, 0x66, 0x67, 0x8E, 0x9E, 0xA5, 0xA6};
// 0x8A is also in kLaterAtom, so both tests hold for it.
const unsigned kIceLake[] = {0x6A, 0x6C, 0x7D, 0x7E, 0x8A, 0x8C, 0x8D, 0x8F, 0xA7};
const unsigned kXorJitAvx2Families[] = {0x6F, 0x7F, 0x8F, 0xAF};

}  // namespace

bool cpu_intel_core2_model(unsigned model) {
  return inList(model, kCore2);
}
bool cpu_intel_atom_model(unsigned model) {
  return inList(model, kAtom);
}
bool cpu_intel_later_atom_model(unsigned model) {
  return inList(model, kLaterAtom);
}
bool cpu_intel_nehalem_model(unsigned model) {
  return inList(model, kNehalem);
}
bool cpu_intel_sandy_bridge_model(unsigned model) {
  return inList(model, kSandyBridge);
}
bool cpu_intel_ice_lake_model(unsigned model) {
  return inList(model, kIceLake);
}

bool cpu_amd_favours_sse(unsigned family, unsigned model) {
  // The mask ignores bits 4 and 5, so in family 0x6F models 0x00, 0x10, 0x20 and 0x30 pass, while
  // 0x02 and 0x40 do not.
  return (family == 0x5F && model < 3) || (family == 0x6F && (model & 0xCF) == 0);
}

bool cpu_amd_favours_xor_jit_avx2(unsigned family) {
  return inList(family, kXorJitAvx2Families);
}
