// Set-up of the three lookup methods: no table, no per-thread scratch.
#include "gf16/gf16_lookup.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf_add_generic.h"

namespace {

void wireLookup(Galois16MulKernels& k) {
  k._mul = gf16_lookup_mul;
  k._mul_add = gf16_lookup_muladd;
  // Of the three wirings, this one alone names _pow_add; the other two leave its default.
  k._pow_add = gf16_lookup_powadd;
  k.prepare_packed_cksum = gf16_lookup_prepare_packed_cksum_generic;
  k.prepare_partial_packsum = gf16_lookup_prepare_partial_packsum_generic;
  k.finish_packed = gf16_lookup_finish_packed_generic;
  k.finish_packed_cksum = gf16_lookup_finish_packed_cksum_generic;
  k.finish_partial_packsum = gf16_lookup_finish_partial_packsum_generic;
}

// Packers and unpackers are replaced together, because both must use the 16-byte block when they
// locate data and checksum.
void wireLookupSse2(Galois16MulKernels& k) {
  k._mul = gf16_lookup_mul_sse2;
  k._mul_add = gf16_lookup_muladd_sse2;
  k.prepare_packed_cksum = gf16_lookup_prepare_packed_cksum_sse2;
  k.prepare_partial_packsum = gf16_lookup_prepare_partial_packsum_sse2;
  k.finish_packed = gf16_lookup_finish_packed_sse2;
  k.finish_packed_cksum = gf16_lookup_finish_packed_cksum_sse2;
  k.finish_partial_packsum = gf16_lookup_finish_partial_packsum_sse2;
  k.cksum_copy = gf16_cksum_copy_sse2;
  k.cksum_copy_check = gf16_cksum_copy_check_sse2;
}

void wireLookup3(Galois16MulKernels& k) {
  k._mul = gf16_lookup3_mul;
  k._mul_add = gf16_lookup3_muladd;
  // This kernel reads bit-rearranged input, so the packers below must be set along with it; plain
  // packed words would index its tables with the wrong bits.
  k._mul_add_multi_packed = gf16_lookup3_muladd_multi_packed;
  k.prepare_packed = gf16_lookup3_prepare_packed_generic;
  k.prepare_packed_cksum = gf16_lookup3_prepare_packed_cksum_generic;
  k.prepare_partial_packsum = gf16_lookup3_prepare_partial_packsum_generic;
  // The packed multiply-add writes its products as plain words, so the outputs need no reordering
  // and the plain finishers fit.
  k.finish_packed = gf16_lookup_finish_packed_generic;
  k.finish_packed_cksum = gf16_lookup_finish_packed_cksum_generic;
  k.finish_partial_packsum = gf16_lookup_finish_partial_packsum_generic;
  k.add_multi_packed = gf_add_multi_packed_lookup3;
  k.add_multi_packpf = gf_add_multi_packpf_lookup3;
  // A build without the 3-part kernels serves the plain lookup instead.
  if (gf16_lookup3_stride() == 0) wireLookup(k);
}

// The runs member is left at its null default, so gf16_setup_runs accepts each row for every
// processor.
const Galois16MethodSetup kLookupSetups[] = {
    {GF16_LOOKUP, nullptr, wireLookup, nullptr, nullptr},
    {GF16_LOOKUP_SSE2, nullptr, wireLookupSse2, nullptr, nullptr},
    {GF16_LOOKUP3, nullptr, wireLookup3, nullptr, nullptr},
};

}  // namespace

// External linkage comes from the extern declaration in the registry header; a const at namespace
// scope would otherwise be private to its source file.
const Galois16MethodFamily gf16_lookup_family = {kLookupSetups, sizeof kLookupSetups / sizeof kLookupSetups[0]};
