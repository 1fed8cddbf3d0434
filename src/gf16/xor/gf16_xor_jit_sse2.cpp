// "Xor-Jit (SSE2)": for every multiply call, a program of plane XORs for the
// coefficient is written into the calling thread's code page and run once
// over the region's 256-byte blocks.
//
// Generated code, per block: input planes 3-15 in xmm3-xmm15 (loaded by the
// loop head), planes 0-2 read from [rax + 16q - 128]; for each output pair
// i, xmm0 builds plane 2i, xmm1 plane 2i+1 and xmm2 the inputs both share;
// output plane k is stored at [rdx + 16k - 128]. A pair is assembled from
// pre-encoded XOR fragments, one per group of input planes, indexed by the
// planes' 2-bit pair codes; the first XOR into each accumulator is then
// turned into a move by rewriting its opcode byte.
#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor_sse2.h"
#include "gf16/xor/gf16_xor_jit_place.h"

namespace {

// Process-wide fragments, built once on first use (thread-safe static).
// Each entry: the instruction of every plane of the group with a non-zero
// code, planes ascending, zero-filled to 16 bytes.
struct FragmentTables {
  alignas(16) uint8_t xor_jit_clut_code1[64][16];  // planes 0-2, memory operands
  alignas(16) uint8_t xor_jit_clut_code2[64][16];  // planes 3-5
  alignas(16) uint8_t xor_jit_clut_code3[16][16];  // planes 6-7
  alignas(16) uint8_t xor_jit_clut_code4[64][16];  // planes 8-10 (REX)
  alignas(16) uint8_t xor_jit_clut_code5[64][16];  // planes 11-13 (REX)
  alignas(16) uint8_t xor_jit_clut_code6[16][16];  // planes 14-15 (REX)
  // Per index: bits 0-3 the fragment's length; bits 4-7, 8-11, 12-15 the
  // offset of the opcode byte of its first code-1, code-2, code-3
  // instruction (0: none; one more in the REX tables). For the fragments
  // with memory-form lengths (tables 1, 4, 5, 6) and register-form lengths
  // (tables 2, 3).
  uint16_t xor_jit_clut_info_mem[64];
  uint16_t xor_jit_clut_info_reg[64];
};

// Appends the instruction of input plane q with pair code `code` (1: xorps
// xmm0, 2: pxor xmm1, 3: pxor xmm2); returns the offset of its opcode byte
// from the instruction's start.
unsigned appendForm(uint8_t*& at, unsigned q, unsigned code) {
  const unsigned acc = code - 1;
  const uint8_t* begin = at;
  if (code != 1) *at++ = 0x66;
  if (q >= 8) *at++ = 0x41;
  *at++ = 0x0F;
  const unsigned opcode = static_cast<unsigned>(at - begin);
  *at++ = code == 1 ? 0x57 : 0xEF;
  if (q < 3) {
    *at++ = static_cast<uint8_t>(0x40 + 8 * acc);
    *at++ = static_cast<uint8_t>(0x80 + 16 * q);
  } else {
    *at++ = static_cast<uint8_t>(0xC0 + 8 * acc + (q & 7));
  }
  return opcode;
}

// The fragment of index d for the planes first .. first + planes - 1, and
// its information word.
uint16_t buildFragment(uint8_t* entry, unsigned first, unsigned planes, unsigned d) {
  uint8_t* at = entry;
  unsigned field[4] = {0, 0, 0, 0};
  for (unsigned i = 0; i < planes; ++i) {
    const unsigned code = (d >> (2 * i)) & 3;
    if (!code) continue;
    const unsigned offset = static_cast<unsigned>(at - entry);
    const unsigned opcode = appendForm(at, first + i, code);
    // The word counts the opcode as in the form without REX prefix.
    if (!field[code]) field[code] = offset + opcode - (first + i >= 8 ? 1 : 0);
  }
  const unsigned length = static_cast<unsigned>(at - entry);
  GF16_ASSERT(length <= 15);
  return static_cast<uint16_t>(length | field[1] << 4 | field[2] << 8 | field[3] << 12);
}

void buildFragmentTables(FragmentTables& t) {
  std::memset(&t, 0, sizeof t);
  for (unsigned d = 0; d < 64; ++d) {
    t.xor_jit_clut_info_mem[d] = buildFragment(t.xor_jit_clut_code1[d], 0, 3, d);
    t.xor_jit_clut_info_reg[d] = buildFragment(t.xor_jit_clut_code2[d], 3, 3, d);
    buildFragment(t.xor_jit_clut_code4[d], 8, 3, d);
    buildFragment(t.xor_jit_clut_code5[d], 11, 3, d);
  }
  for (unsigned d = 0; d < 16; ++d) {
    buildFragment(t.xor_jit_clut_code3[d], 6, 2, d);
    buildFragment(t.xor_jit_clut_code6[d], 14, 2, d);
  }
}

struct TablesHolder {
  TablesHolder() { buildFragmentTables(tables); }
  FragmentTables tables;
};

const FragmentTables& fragmentTables() {
  static const TablesHolder holder;
  return holder.tables;
}

inline uint8_t* put(uint8_t* out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) *out++ = b;
  return out;
}

// The opcode bytes of the first instruction of each code in a pair.
struct FirstWrites {
  uint8_t* at[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Copies a fragment (all 16 bytes) and notes its first instructions.
inline uint8_t* copyFragment(uint8_t* out, const uint8_t* entry, uint16_t info, unsigned rex, FirstWrites& first) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_load_si128(reinterpret_cast<const __m128i*>(entry)));
  for (unsigned code = 1; code < 4; ++code) {
    const unsigned field = (info >> (4 * code)) & 15;
    if (!first.at[code] && field) first.at[code] = out + field + rex;
  }
  return out + (info & 15);
}

// One output pair from its 32-bit word of pair codes.
inline uint8_t* emitPair(const FragmentTables& t, uint8_t* out, uint32_t w, unsigned pair, bool add) {
  const uint8_t even = static_cast<uint8_t>(0x80 + 32 * pair), odd = static_cast<uint8_t>(0x90 + 32 * pair);
  if (add) out = put(out, {0x0F, 0x28, 0x42, even, 0x66, 0x0F, 0x6F, 0x4A, odd});
  FirstWrites first;
  const unsigned g1 = w & 63, g2 = (w >> 6) & 63, g3 = (w >> 12) & 15, g4 = (w >> 16) & 63, g5 = (w >> 22) & 63,
                 g6 = w >> 28;
  out = copyFragment(out, t.xor_jit_clut_code1[g1], t.xor_jit_clut_info_mem[g1], 0, first);
  out = copyFragment(out, t.xor_jit_clut_code2[g2], t.xor_jit_clut_info_reg[g2], 0, first);
  out = copyFragment(out, t.xor_jit_clut_code3[g3], t.xor_jit_clut_info_reg[g3], 0, first);
  out = copyFragment(out, t.xor_jit_clut_code4[g4], t.xor_jit_clut_info_mem[g4], 1, first);
  out = copyFragment(out, t.xor_jit_clut_code5[g5], t.xor_jit_clut_info_mem[g5], 1, first);
  out = copyFragment(out, t.xor_jit_clut_code6[g6], t.xor_jit_clut_info_mem[g6], 1, first);

  const bool hasEven = first.at[1] != nullptr, hasOdd = first.at[2] != nullptr, hasCommon = first.at[3] != nullptr;
  if (hasCommon) *first.at[3] = 0x6F;  // pxor -> movdqa
  if (add) {
    if (hasCommon) out = put(out, {0x0F, 0x57, 0xC2, 0x66, 0x0F, 0xEF, 0xCA});
    return put(out, {0x0F, 0x29, 0x42, even, 0x0F, 0x29, 0x4A, odd});
  }
  if (hasEven) *first.at[1] = 0x28;  // xorps -> movaps
  if (hasOdd) *first.at[2] = 0x6F;   // pxor -> movdqa
  if (hasCommon) {
    out = hasEven ? put(out, {0x0F, 0x57, 0xC2}) : put(out, {0x0F, 0x29, 0x52, even});
    out = hasOdd ? put(out, {0x66, 0x0F, 0xEF, 0xCA}) : put(out, {0x0F, 0x29, 0x52, odd});
  }
  if (hasEven) out = put(out, {0x0F, 0x29, 0x42, even});
  if (hasOdd) out = put(out, {0x0F, 0x29, 0x4A, odd});
  return out;
}

// Pair codes from the natural-order rows: word i of an entry interleaves
// the rows of output planes 2i (even bits) and 2i + 1 (odd bits).
uint32_t pairWord(uint16_t evenRow, uint16_t oddRow) {
  uint32_t w = 0;
  for (unsigned q = 0; q < 16; ++q) w |= (((evenRow >> q) & 1u) << (2 * q)) | (((oddRow >> q) & 1u) << (2 * q + 1));
  return w;
}

struct Jit {
  static constexpr size_t kBlock = 256;
  static constexpr size_t kEntryBias = 128;
  static constexpr size_t kStageUnit = 16;
  // Longest body (prefetch step and closing compare included), and the
  // bytes a fragment copy may store beyond it.
  static constexpr size_t kMaxBody = 764;
  static constexpr size_t kBodySlack = 16;
  static uint8_t* emit(const XorJitScratch* s, uint8_t* out, uint16_t coef, int mode, int hint) {
    return gf16_xor_jit_emit_sse2(s, out, coef, mode, hint);
  }
  static void store64(uint8_t* to, const uint8_t* from) {
    for (size_t q = 0; q < 64; q += 16)
      _mm_store_si128(reinterpret_cast<__m128i*>(to + q), _mm_load_si128(reinterpret_cast<const __m128i*>(from + q)));
  }
  static void leave() {}
};
static_assert(90 + Jit::kMaxBody + 5 + Jit::kBodySlack <= kXorJitInPlaceArea, "a body fits its area");

}  // namespace

extern "C" {

uint8_t* gf16_xor_jit_emit_sse2(const XorJitScratch* scratch, uint8_t* out, uint16_t coef, int mode, int prefetchHint) {
  const FragmentTables& t = fragmentTables();
  const uint8_t* m = scratch->matrices;
  auto entry = [m](unsigned offset) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m + offset)); };
  const unsigned c0 = 128 * (coef & 15), c1 = 128 * ((coef >> 4) & 15) + 32, c2 = 128 * ((coef >> 8) & 15) + 64,
                 c3 = 128 * (coef >> 12) + 96;
  alignas(16) uint32_t words[8];
  for (unsigned half = 0; half < 2; ++half) {
    const unsigned h = 16 * half;
    const __m128i w =
        _mm_xor_si128(_mm_xor_si128(entry(c0 + h), entry(c1 + h)), _mm_xor_si128(entry(c2 + h), entry(c3 + h)));
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4 * half), w);
  }
  if (prefetchHint) {
    // add rsi, 128, then two lines from rsi with the given hint.
    const uint8_t h = static_cast<uint8_t>(8 * prefetchHint);
    out = put(out, {0x48, 0x81, 0xC6, 0x80, 0x00, 0x00, 0x00, 0x0F, 0x18, static_cast<uint8_t>(0x06 + h), 0x0F, 0x18,
                    static_cast<uint8_t>(0x46 + h), 0x40});
  }
  const bool add = mode == 1;
  for (unsigned pair = 0; pair < 8; ++pair) out = emitPair(t, out, words[pair], pair, add);
  return put(out, {0x48, 0x39, 0xCA, 0x0F, 0x8C});  // cmp rdx, rcx; jl rel32
}

XorJitScratch* gf16_xor_jit_init_sse2(int polynomial, int jitOpt) {
  void* memory = nullptr;
  if (posix_memalign(&memory, 16, sizeof(XorJitScratch)) != 0) return nullptr;
  XorJitScratch* scratch = static_cast<XorJitScratch*>(memory);
  alignas(16) uint8_t rows[2048];
  gf16_xor_fill_matrix_rows(rows, polynomial);
  for (unsigned entry = 0; entry < 64; ++entry)
    for (unsigned pair = 0; pair < 8; ++pair) {
      uint16_t even, odd;
      std::memcpy(&even, rows + 32 * entry + 4 * pair, 2);
      std::memcpy(&odd, rows + 32 * entry + 4 * pair + 2, 2);
      const uint32_t word = pairWord(even, odd);
      std::memcpy(scratch->matrices + 32 * entry + 4 * pair, &word, 4);
    }
  fragmentTables();
  scratch->jitOpt = jitOpt;
  uint8_t outOfPlace[256], inPlace[256];
  gf16_xor_jit_write_prologue_sse2(outOfPlace, inPlace, &scratch->prologueLen, &scratch->prologueLenInPlace);
  return scratch;
}
}  // extern "C"

#define XOR_JIT_ENTRY(name) name##_sse2
#include "gf16/xor/gf16_xor_jit_run_impl.inc"
