// Set-up of the ARM and RISC-V methods. Their kernels exist only on those
// processors: here every table builder reports the method unusable (the
// availability flags are 0 and the vector length is 0), so setting one up
// falls back like any unavailable method and the automatic choice never names
// them. The wiring names the entry points each method would hold.
#include "gf16/add/gf_add.h"
#include "gf16/arm_riscv/gf16_arm_riscv.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf16_method_wiring.h"

namespace {

const int kPolynomial = static_cast<int>(GF16_POLYNOMIAL);

bool buildShuffleNeon(void** scratch, int32_t) {
  *scratch = gf16_shuffle_init_arm(kPolynomial);
  return gf16_available_neon && *scratch;
}

// The carry-less-multiply methods take the NEON table when there is one;
// without it their own kernels serve.
bool buildClmulNeon(void** scratch, int32_t) {
  if (!gf16_available_neon) return false;
  *scratch = gf16_shuffle_init_arm(kPolynomial);
  return true;
}

bool buildClmulSha3(void** scratch, int32_t) {
  if (!gf16_available_neon_sha3) return false;
  *scratch = gf16_shuffle_init_arm(kPolynomial);
  return true;
}

bool buildShuffle128Sve(void** scratch, int32_t) {
  if (!gf16_available_sve) return false;
  *scratch = gf16_shuffle_init_128_sve(kPolynomial);
  return *scratch != nullptr;
}

bool buildShuffle128Sve2(void** scratch, int32_t) {
  if (!gf16_available_sve2) return false;
  *scratch = gf16_shuffle_init_128_sve(kPolynomial);
  return *scratch != nullptr;
}

// Shuffle2x needs two 128-bit halves per vector.
bool buildShuffle2x128Sve2(void**, int32_t) {
  return gf16_available_sve2 && gf16_sve_get_size() >= 32;
}

bool buildShuffle512Sve2(void** scratch, int32_t) {
  if (!gf16_available_sve2 || gf16_sve_get_size() < 64) return false;
  *scratch = gf16_shuffle_init_512_sve(kPolynomial);
  return *scratch != nullptr;
}

bool buildClmulSve2(void**, int32_t) {
  return gf16_available_sve2 != 0;
}

// The table is built before the processor is asked.
bool buildShuffle128Rvv(void** scratch, int32_t) {
  *scratch = gf16_shuffle_init_128_rvv(kPolynomial);
  return *scratch && gf16_available_rvv;
}

// The NEON unpackers and plain add, shared by the NEON methods.
#define NEON_FINISH(k)                        \
  GF16_WIRE_UNPACKERS(k, gf16_shuffle, neon); \
  (k).add_multi = gf_add_multi_neon

// The packed adds of a method, by the pair that reads its packed input buffer.
#define ARM_PACKED_ADDS(k, pair)                     \
  (k).add_multi_packed = gf_add_multi_packed_##pair; \
  (k).add_multi_packpf = gf_add_multi_packpf_##pair

// The multi-region multiply-adds of the SVE and RVV methods: by pointer,
// strided and packed, none with packed prefetch.
#define SCALABLE_MULTI_REGION(k, family, member)                         \
  (k)._mul_add_multi = family##_muladd_multi_##member;                   \
  (k)._mul_add_multi_stridepf = family##_muladd_multi_stridepf_##member; \
  (k)._mul_add_multi_packed = family##_muladd_multi_packed_##member

void wireShuffleNeon(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle, neon);
  k.prepare_packed_cksum = gf16_shuffle_prepare_packed_cksum_neon;
  k.prepare_partial_packsum = gf16_shuffle_prepare_partial_packsum_neon;
  NEON_FINISH(k);
  ARM_PACKED_ADDS(k, shuffle_neon);
}

// With a NEON table the carry-less-multiply methods multiply by shuffles;
// their own carry-less kernels exist only on ARM processors.
void wireClmulNeon(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle, neon);
  NEON_FINISH(k);
  ARM_PACKED_ADDS(k, clmul_neon);
}

void wireShuffle128Sve(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle, 128_sve);
  SCALABLE_MULTI_REGION(k, gf16_shuffle, 128_sve);
  GF16_WIRE_PACKERS(k, gf16_shuffle, sve);
  GF16_WIRE_UNPACKERS(k, gf16_shuffle, sve);
  k.add_multi = gf_add_multi_sve;
  ARM_PACKED_ADDS(k, sve);
}

void wireShuffle128Sve2(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle, 128_sve2);
  SCALABLE_MULTI_REGION(k, gf16_shuffle, 128_sve2);
  GF16_WIRE_PACKERS(k, gf16_shuffle, sve);
  GF16_WIRE_UNPACKERS(k, gf16_shuffle, sve);
  k.add_multi = gf_add_multi_sve2;
  ARM_PACKED_ADDS(k, v2i3_sve2);
}

void wireShuffle2x128Sve2(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle2x, 128_sve2);
  SCALABLE_MULTI_REGION(k, gf16_shuffle2x, 128_sve2);
  GF16_WIRE_PACKERS(k, gf16_shuffle2x, sve);
  GF16_WIRE_UNPACKERS(k, gf16_shuffle2x, sve);
  k.add_multi = gf_add_multi_sve2;
  ARM_PACKED_ADDS(k, v1i6_sve2);
}

void wireShuffle512Sve2(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle, 512_sve2);
  SCALABLE_MULTI_REGION(k, gf16_shuffle, 512_sve2);
  GF16_WIRE_PACKERS(k, gf16_shuffle, 512_sve2);
  GF16_WIRE_UNPACKERS(k, gf16_shuffle, sve);
  k.add_multi = gf_add_multi_sve2;
  ARM_PACKED_ADDS(k, v2i4_sve2);
}

void wireClmulSve2(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle, 128_sve2);
  GF16_WIRE_UNPACKERS(k, gf16_shuffle, sve);
  k.add_multi = gf_add_multi_sve2;
  ARM_PACKED_ADDS(k, v2i8_sve2);
}

void wireShuffle128Rvv(Galois16MulKernels& k) {
  GF16_WIRE_MULTIPLY(k, gf16_shuffle, 128_rvv);
  SCALABLE_MULTI_REGION(k, gf16_shuffle, 128_rvv);
  GF16_WIRE_PACKERS(k, gf16_shuffle, rvv);
  GF16_WIRE_UNPACKERS(k, gf16_shuffle, rvv);
  k.add_multi = gf_add_multi_rvv;
  ARM_PACKED_ADDS(k, v2i3_rvv);
}

const Galois16MethodSetup kArmRiscvSetups[] = {
    {GF16_SHUFFLE_NEON, buildShuffleNeon, wireShuffleNeon, nullptr, nullptr},
    {GF16_SHUFFLE_128_SVE, buildShuffle128Sve, wireShuffle128Sve, nullptr, nullptr},
    {GF16_SHUFFLE_128_SVE2, buildShuffle128Sve2, wireShuffle128Sve2, nullptr, nullptr},
    {GF16_SHUFFLE2X_128_SVE2, buildShuffle2x128Sve2, wireShuffle2x128Sve2, nullptr, nullptr},
    {GF16_SHUFFLE_512_SVE2, buildShuffle512Sve2, wireShuffle512Sve2, nullptr, nullptr},
    {GF16_SHUFFLE_128_RVV, buildShuffle128Rvv, wireShuffle128Rvv, nullptr, nullptr},
    {GF16_CLMUL_NEON, buildClmulNeon, wireClmulNeon, nullptr, nullptr},
    {GF16_CLMUL_SHA3, buildClmulSha3, wireClmulNeon, nullptr, nullptr},
    {GF16_CLMUL_SVE2, buildClmulSve2, wireClmulSve2, nullptr, nullptr},
};

}  // namespace

// The table builders above are what keeps these methods from being set up.
const Galois16MethodFamily gf16_arm_riscv_family = {kArmRiscvSetups,
                                                    sizeof kArmRiscvSetups / sizeof kArmRiscvSetups[0]};
