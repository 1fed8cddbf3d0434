// "Xor-Jit (AVX2)": for every multiply call, a program of plane XORs for the
// coefficient is written into the calling thread's code page and run once
// over the region's 512-byte blocks.
//
// Generated code, per block: input planes 3-15 in ymm3-ymm15 (loaded by the
// loop head), planes 0-2 read from [rax + 32q - 128]; for each output pair
// i, ymm0 builds plane 2i, ymm1 plane 2i+1 and ymm2 the inputs both share;
// output plane k is stored at [rdx + 32k - 128]. The body ends with
// cmp rdx, rcx / jl <loop head>, then ret.
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor.h"

namespace {

// Process-wide fragments, built once on first use (thread-safe static).
struct FragmentTables {
  // Index e + 8o (3-bit masks of memory planes 0-2 for the even and the odd
  // accumulator): vpxor ymm(c-1), ymm(c-1), [rax + 32q - 128] for each plane
  // q of code c = bit q of e + 2 * bit q of o, c != 0; zero-filled.
  alignas(16) uint8_t code1[64][16];
  uint8_t code1Length[64];
  // For a 7-bit mask: its set bits' indices ascending, then 0xFF.
  alignas(8) uint8_t nums[128][8];
  // For a 7-bit mask: byte t is 9 when bit t is set.
  alignas(8) uint8_t rmask[128][8];
  // Second VEX byte of vpxor with register plane base + t as vvvv, for the
  // batches from plane 3 and from plane 10.
  alignas(16) uint8_t vvvv[2][16];
};

uint8_t vex2(int reg) {
  return static_cast<uint8_t>(0x85 + 8 * (15 - reg));
}

FragmentTables buildFragmentTables() {
  FragmentTables t;
  std::memset(&t, 0, sizeof t);
  for(unsigned d = 0; d < 64; ++d) {
    uint8_t* p = t.code1[d];
    for(unsigned q = 0; q < 3; ++q) {
      const unsigned c = ((d >> q) & 1) + 2 * ((d >> (3 + q)) & 1);
      if(!c) continue;
      const int acc = static_cast<int>(c) - 1;
      *p++ = 0xC5;
      *p++ = vex2(acc);
      *p++ = 0xEF;
      *p++ = static_cast<uint8_t>(0x40 + 8 * acc);
      *p++ = static_cast<uint8_t>(0x80 + 32 * q);
    }
    t.code1Length[d] = static_cast<uint8_t>(p - t.code1[d]);
  }
  std::memset(t.nums, 0xFF, sizeof t.nums);
  for(unsigned d = 0; d < 128; ++d) {
    unsigned n = 0;
    for(unsigned bit = 0; bit < 7; ++bit)
      if(d & (1u << bit)) {
        t.nums[d][n++] = static_cast<uint8_t>(bit);
        t.rmask[d][bit] = 9;
      }
  }
  for(unsigned batch = 0; batch < 2; ++batch)
    for(unsigned plane = 0; plane < 16; ++plane)
      t.vvvv[batch][plane] = static_cast<uint8_t>(0xFD ^ ((8 * ((batch ? 10 : 3) + plane)) & 0x78));
  return t;
}

const FragmentTables& fragmentTables() {
  static const FragmentTables tables = buildFragmentTables();
  return tables;
}

constexpr int kNoPlane = 16;

inline int lowestBit(unsigned mask) {
  return mask ? __builtin_ctz(mask) : kNoPlane;
}

inline int highestBit(unsigned mask) {
  return mask ? 31 - __builtin_clz(mask) : -1;
}

inline uint8_t* put(uint8_t* out, std::initializer_list<uint8_t> bytes) {
  for(uint8_t b : bytes) *out++ = b;
  return out;
}

// ModRM (and displacement) of ymm `reg` with [rdx + displacement], shortest form.
inline uint8_t* rdxOperand(uint8_t* out, int reg, int displacement) {
  const uint8_t r = static_cast<uint8_t>(8 * reg + 2);
  if(displacement == 0) return put(out, {r});
  if(displacement >= -128 && displacement < 128)
    return put(out, {static_cast<uint8_t>(0x40 + r), static_cast<uint8_t>(displacement)});
  *out++ = static_cast<uint8_t>(0x80 + r);
  std::memcpy(out, &displacement, 4);
  return out + 4;
}

inline uint8_t memoryPlane(int plane) {
  return static_cast<uint8_t>(0x80 + 32 * plane);
}

// The XORs of one batch of register planes (first plane `base`, masks U and
// V of the even and odd row): vpxor ymm(c-1), ymm p, ymm(c-1) in ascending
// plane order, assembled in a vector and written with one 32-byte store.
inline uint8_t* emitBatch(const FragmentTables& t, uint8_t* out, unsigned u, unsigned v, int base) {
  // Planes past 15 never occur (the masks are 7 and 6 bits wide).
  const unsigned mask = u | v;
  if(!mask) return out;
  const __m128i index = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.nums[mask]));
  uint64_t codes, rmU, rmV;
  std::memcpy(&rmU, t.rmask[u], 8);
  std::memcpy(&rmV, t.rmask[v], 8);
  codes = rmU + 2 * rmV;  // byte t = 9c: 9, 18 or 27, no carries
  const __m128i vvvv = _mm_load_si128(reinterpret_cast<const __m128i*>(t.vvvv[base == 3 ? 0 : 1]));
  const __m128i second = _mm_shuffle_epi8(vvvv, index);
  const __m128i modrm =
      _mm_add_epi8(_mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(codes)), index), _mm_set1_epi8(char(0xB7)));
  const __m128i lo = _mm_unpacklo_epi8(_mm_set1_epi8(char(0xC5)), second);
  const __m128i hi = _mm_unpacklo_epi8(_mm_set1_epi8(char(0xEF)), modrm);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(lo, hi));
  return out + 4 * __builtin_popcount(mask);
}

// One output pair: u, v the rows of output planes 2i and 2i+1.
uint8_t* emitPair(const FragmentTables& t, uint8_t* out, unsigned u, unsigned v, int pair, bool add) {
  const int even = 64 * pair - 128, odd = 64 * pair - 96;
  // At most two inputs common to both rows go into ymm2's first instruction.
  unsigned common = u & v;
  const int cl = lowestBit(common);
  if(common) common &= common - 1;
  const int ch = highestBit(common);
  unsigned taken = (cl < kNoPlane ? 1u << cl : 0) | (ch >= 0 ? 1u << ch : 0);
  u &= ~taken;
  v &= ~taken;
  const bool hasCommon = cl < kNoPlane;

  int ul = kNoPlane, vl = kNoPlane;
  if(!add) {
    ul = lowestBit(u);
    u &= u - 1;
    const int uh = highestBit(u);
    if(uh >= 0) u &= ~(1u << uh);
    vl = lowestBit(v);
    v &= v - 1;
    const int vh = highestBit(v);
    if(vh >= 0) v &= ~(1u << vh);
    out = gf16_xor_jit_emit_op_avx2(out, 0, ul, uh);
    out = gf16_xor_jit_emit_op_avx2(out, 1, vl, vh);
  } else {
    const int uh = highestBit(u), vh = highestBit(v);
    if(uh >= 0) u &= ~(1u << uh);
    if(vh >= 0) v &= ~(1u << vh);
    const int high[2] = {uh, vh};
    const int place[2] = {even, odd};
    for(int acc = 0; acc < 2; ++acc) {
      // The destination plane, and one input with it.
      if(high[acc] >= 3) {
        out = put(out, {0xC5, vex2(high[acc]), 0xEF});
      } else {
        out = put(out, {0xC5, 0xFD, 0x6F});
      }
      out = rdxOperand(out, acc, place[acc]);
      if(high[acc] >= 0 && high[acc] < 3)
        out = put(out, {0xC5, vex2(acc), 0xEF, static_cast<uint8_t>(0x40 + 8 * acc), memoryPlane(high[acc])});
    }
  }
  out = gf16_xor_jit_emit_op_avx2(out, 2, cl, ch);

  // The remaining memory planes, then the register planes in two batches.
  const unsigned memory = (u & 7) + 8 * (v & 7);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_load_si128(reinterpret_cast<const __m128i*>(t.code1[memory])));
  out += t.code1Length[memory];
  out = emitBatch(t, out, (u >> 3) & 0x7F, (v >> 3) & 0x7F, 3);
  out = emitBatch(t, out, (u >> 10) & 0x3F, (v >> 10) & 0x3F, 10);

  if(!add) {
    if(ul == kNoPlane) {  // the even plane is made of common inputs only
      out = put(out, {0xC5, 0xFD, 0x7F});
      out = rdxOperand(out, 2, even);
    } else {
      if(hasCommon) out = put(out, {0xC5, 0xFD, 0xEF, 0xC2});  // vpxor ymm0, ymm0, ymm2
      out = put(out, {0xC5, 0xFD, 0x7F});
      out = rdxOperand(out, 0, even);
    }
    if(vl == kNoPlane) {
      out = put(out, {0xC5, 0xFD, 0x7F});
      out = rdxOperand(out, 2, odd);
    } else {
      if(hasCommon) out = put(out, {0xC5, 0xF5, 0xEF, 0xCA});  // vpxor ymm1, ymm1, ymm2
      out = put(out, {0xC5, 0xFD, 0x7F});
      out = rdxOperand(out, 1, odd);
    }
  } else {
    if(hasCommon) out = put(out, {0xC5, 0xED, 0xEF, 0xC0, 0xC5, 0xED, 0xEF, 0xC9});
    out = put(out, {0xC5, 0xFD, 0x7F});
    out = rdxOperand(out, 0, even);
    out = put(out, {0xC5, 0xFD, 0x7F});
    out = rdxOperand(out, 1, odd);
  }
  return out;
}

// Longest body (prefetch step and closing compare included), the jump's
// displacement and ret, and the 32 bytes a batch store may write beyond.
constexpr size_t kMaxBody = 737;
constexpr size_t kBodySlack = 32;
constexpr size_t kStageUnit = 32;
constexpr size_t kStagingLen = (kStageUnit + kMaxBody + 5 + kBodySlack + 63) / 64 * 64;
constexpr size_t kTouchedLines = 20;

static_assert(125 + kMaxBody + 5 + kBodySlack <= kXorJitInPlaceArea, "a body fits its area");
static_assert(kXorJitInPlaceArea + 125 + 64 * kTouchedLines <= kXorJitPageLength, "touched lines lie in the page");

enum class Body { Mul, MulAdd, MulAddPrefetch };

inline uintptr_t address(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Writes the body for coef into the page's area, closes the loop and runs
// it with the entry registers of the area.
void run(const XorJitScratch* scratch, void* dst, const void* src, size_t len, uint16_t coef, XorJitPage* page,
         Body body, const void* prefetch) {
  GF16_ASSERT(page != nullptr);
  const bool inPlace = body == Body::Mul && dst == src;
  const size_t area = inPlace ? kXorJitInPlaceArea : 0;
  const size_t areaEnd = area + kXorJitInPlaceArea;
  const size_t start = area + (inPlace ? scratch->prologueLenInPlace : scratch->prologueLen);
  const int mode = body == Body::Mul ? 0 : 1;
  const int hint = body == Body::MulAddPrefetch ? 2 : 0;
  uint8_t* page8 = static_cast<uint8_t*>(page->writeView);

  // The jump back to the loop head, for a body ending at page offset `end`.
  auto closeLoop = [area](uint8_t* at, size_t end) {
    const int32_t displacement = static_cast<int32_t>(static_cast<int64_t>(area) - static_cast<int64_t>(end + 4));
    std::memcpy(at, &displacement, 4);
    at[4] = 0xC3;
  };

  const int jitOpt = scratch->jitOpt;
  if(jitOpt == 1 || jitOpt == 2) {
    // Staged on the stack and copied in whole 64-byte steps; the bytes of
    // the loop head before the body's first aligned unit go along unchanged.
    alignas(64) uint8_t staging[kStagingLen];
    const size_t skew = start % kStageUnit;
    const size_t copyStart = start - skew;
    if(skew) std::memcpy(staging, page8 + copyStart, kStageUnit);
    uint8_t* end = gf16_xor_jit_emit_avx2(scratch, staging + skew, coef, mode, hint);
    GF16_ASSERT(static_cast<size_t>(end - staging) + kBodySlack + 5 <= kStagingLen);
    const size_t used = static_cast<size_t>(end - staging);
    closeLoop(end, copyStart + used);
    const size_t bytes = (used + 5 + 63) / 64 * 64;
    GF16_ASSERT(copyStart + bytes <= areaEnd);
    for(size_t at = 0; at < bytes; at += 64) {
      uint8_t* to = page8 + copyStart + at;
      if(jitOpt == 1) {
        for(size_t q = 0; q < 64; q += 16)
          _mm_stream_si128(reinterpret_cast<__m128i*>(to + q), _mm_load_si128(reinterpret_cast<const __m128i*>(staging + at + q)));
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(to), _mm256_load_si256(reinterpret_cast<const __m256i*>(staging + at)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(to + 32),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(staging + at + 32)));
      }
    }
    if(jitOpt == 1) _mm_sfence();
  } else {
    if(jitOpt == 3)
      for(size_t line = 0; line < kTouchedLines; ++line) page8[start + 64 * line] = 0;
    uint8_t* end = gf16_xor_jit_emit_avx2(scratch, page8 + start, coef, mode, hint);
    const size_t used = static_cast<size_t>(end - page8);
    GF16_ASSERT(used + 5 + kBodySlack <= areaEnd);
    closeLoop(end, used);
  }

  // Block pointers start 384 bytes early: the loop head adds 512 before the
  // first block and addresses planes from -128.
  const uint8_t* code = static_cast<const uint8_t*>(page->execView) + area;
  const uintptr_t out = address(dst);
  void* rdx = reinterpret_cast<void*>(out - 384);
  const void* rcx = reinterpret_cast<const void*>(out + len - 384);
  const void* rsi = reinterpret_cast<const void*>(prefetch ? address(prefetch) - 128 : static_cast<uintptr_t>(-128));
  if(inPlace) {
    // Planes 0-2 of each block are spilled here while ymm0-ymm2 accumulate.
    alignas(32) uint8_t spill[96];
    gf16_xor_jit_enter(code, reinterpret_cast<const void*>(address(spill) + 128), rdx, rcx, rsi);
  } else {
    gf16_xor_jit_enter(code, reinterpret_cast<const void*>(address(src) - 384), rdx, rcx, rsi);
  }
  _mm256_zeroupper();
}

}  // namespace

extern "C" {

uint8_t* gf16_xor_jit_emit_op_avx2(uint8_t* out, int acc, int low, int high) {
  const uint8_t a8 = static_cast<uint8_t>(8 * acc);
  if(low >= kNoPlane) return out;
  if(low >= 3) {
    const uint8_t rm = static_cast<uint8_t>(0xC0 + a8 + (low & 7));
    if(high < 0) {
      if(low < 8) return put(out, {0xC5, 0xFD, 0x6F, rm});
      return put(out, {0xC4, 0xC1, 0x7D, 0x6F, rm});
    }
    if(low < 8) return put(out, {0xC5, vex2(high), 0xEF, rm});
    return put(out, {0xC4, 0xC1, static_cast<uint8_t>(0x05 + 8 * (15 - high)), 0xEF, rm});
  }
  const uint8_t mem = static_cast<uint8_t>(0x40 + a8);
  if(high < 0) return put(out, {0xC5, 0xFD, 0x6F, mem, memoryPlane(low)});
  if(high < 3)
    return put(out, {0xC5, 0xFD, 0x6F, mem, memoryPlane(high), 0xC5, vex2(acc), 0xEF, mem, memoryPlane(low)});
  return put(out, {0xC5, vex2(high), 0xEF, mem, memoryPlane(low)});
}

uint8_t* gf16_xor_jit_emit_avx2(const XorJitScratch* scratch, uint8_t* out, uint16_t coef, int mode,
                                int prefetchHint) {
  const FragmentTables& t = fragmentTables();
  const uint8_t* m = scratch->matrices;
  const __m256i rows256 = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * (coef & 15))),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * ((coef >> 4) & 15) + 32))),
      _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * ((coef >> 8) & 15) + 64)),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * (coef >> 12) + 96))));
  alignas(32) uint16_t rows[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(rows), rows256);

  if(prefetchHint) {
    // add rsi, 256, then four lines from rsi - 128 with the given hint.
    const uint8_t h = static_cast<uint8_t>(8 * prefetchHint);
    out = put(out, {0x48, 0x81, 0xC6, 0x00, 0x01, 0x00, 0x00, 0x0F, 0x18, static_cast<uint8_t>(0x46 + h), 0x80, 0x0F,
                    0x18, static_cast<uint8_t>(0x46 + h), 0xC0, 0x0F, 0x18, static_cast<uint8_t>(0x06 + h), 0x0F, 0x18,
                    static_cast<uint8_t>(0x46 + h), 0x40});
  }
  const bool add = mode == 1;
  for(int pair = 0; pair < 8; ++pair) out = emitPair(t, out, rows[pair], rows[8 + pair], pair, add);
  return put(out, {0x48, 0x39, 0xCA, 0x0F, 0x8C});  // cmp rdx, rcx; jl rel32
}

XorJitScratch* gf16_xor_jit_init_avx2(int polynomial, int jitOpt) {
  void* memory = nullptr;
  if(posix_memalign(&memory, 32, sizeof(XorJitScratch)) != 0) return nullptr;
  XorJitScratch* scratch = static_cast<XorJitScratch*>(memory);
  gf16_xor_jit_fill_rows(scratch->matrices, polynomial);
  fragmentTables();
  scratch->jitOpt = jitOpt;
  uint8_t outOfPlace[256], inPlace[256];
  gf16_xor_jit_write_prologue_avx2(outOfPlace, inPlace, &scratch->prologueLen, &scratch->prologueLenInPlace);
  return scratch;
}

void gf16_xor_jit_mul_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                           void* mutScratch) {
  if(coef == 0) {
    std::memset(dst, 0, len);
    return;
  }
  run(static_cast<const XorJitScratch*>(scratch), dst, src, len, coef, static_cast<XorJitPage*>(mutScratch), Body::Mul,
      nullptr);
}

void gf16_xor_jit_muladd_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                              void* mutScratch) {
  if(coef == 0) return;
  run(static_cast<const XorJitScratch*>(scratch), dst, src, len, coef, static_cast<XorJitPage*>(mutScratch),
      Body::MulAdd, nullptr);
}

void gf16_xor_jit_muladd_prefetch_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                       void* mutScratch, const void* prefetch) {
  if(coef == 0) return;
  run(static_cast<const XorJitScratch*>(scratch), dst, src, len, coef, static_cast<XorJitPage*>(mutScratch),
      Body::MulAddPrefetch, prefetch);
}

}  // extern "C"
