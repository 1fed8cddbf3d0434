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

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_jit_place.h"

namespace {

// A fragment of code, copied whole and followed by an advance of its length;
// the length sits in the last byte, which no fragment's code reaches, so
// that one load brings both.
template <size_t N>
struct alignas(N) Fragment {
  static constexpr size_t kMaxLength = N - 1;
  uint8_t bytes[N];
  size_t length() const { return bytes[N - 1]; }
};
typedef Fragment<16> Fragment16;
typedef Fragment<32> Fragment32;

inline uint8_t* copy16(uint8_t* out, const Fragment16* f) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_load_si128(reinterpret_cast<const __m128i*>(f->bytes)));
  return out + f->length();
}

inline uint8_t* copy32(uint8_t* out, const Fragment32* f) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_load_si256(reinterpret_cast<const __m256i*>(f->bytes)));
  return out + f->length();
}

// Process-wide fragments, built once on first use (thread-safe static).
struct FragmentTables {
  // Index e + 8o (3-bit masks of memory planes 0-2 for the even and the odd
  // accumulator): vpxor ymm(c-1), ymm(c-1), [rax + 32q - 128] for each plane
  // q of code c = bit q of e + 2 * bit q of o, c != 0.
  Fragment16 code1[64];
  // For a 7-bit mask: its set bits' indices ascending, then 0xFF.
  alignas(8) uint8_t nums[128][8];
  // Second VEX byte of vpxor with register plane base + t as vvvv, for the
  // batches from plane 3 and from plane 10 (one per 128-bit lane).
  alignas(32) uint8_t vvvv[2][16];

  // Derived from the encodings below so that a pair is written without a
  // branch on the coefficient's bits: every fragment is one fixed-size copy
  // and an advance by its length.
  // First instruction(s) of ymm acc from planes (low, high + 1).
  Fragment16 firstOp[3][17][17];
  // Multiply-add: ymm acc from its destination plane of pair i and the
  // input plane high + 1 (0: none).
  Fragment16 addFirst[2][8][17];
  // The stores of pair i: multiply, by (even from ymm2) + 2 (odd from ymm2)
  // + 4 (common part); multiply-add, by common part.
  Fragment32 mulTail[8][8];
  Fragment32 addTail[8][2];
};

uint8_t vex2(int reg) {
  return static_cast<uint8_t>(0x85 + 8 * (15 - reg));
}

// A byte array rather than an initializer_list: its member functions would be
// weak symbols in this per-processor object whenever they are not inlined.
template <size_t N>
inline uint8_t* put(uint8_t* out, const uint8_t (&bytes)[N]) {
  for (size_t i = 0; i < N; ++i) *out++ = bytes[i];
  return out;
}

inline uint8_t memoryPlane(int plane) {
  return static_cast<uint8_t>(0x80 + 32 * plane);
}

uint8_t* writeAddFirst(uint8_t* out, int acc, int pair, int high);
uint8_t* writeMulTail(uint8_t* out, int pair, bool evenFromCommon, bool oddFromCommon, bool hasCommon);
uint8_t* writeAddTail(uint8_t* out, int pair, bool hasCommon);

template <size_t N, class Writer>
void fill(Fragment<N>& f, Writer write) {
  uint8_t bytes[64] = {};
  const size_t length = static_cast<size_t>(write(bytes) - bytes);
  GF16_ASSERT(length <= Fragment<N>::kMaxLength);
  std::memcpy(f.bytes, bytes, N - 1);
  f.bytes[N - 1] = static_cast<uint8_t>(length);
}

void buildFragmentTables(FragmentTables& t) {
  std::memset(&t, 0, sizeof t);
  for (unsigned d = 0; d < 64; ++d)
    fill(t.code1[d], [&](uint8_t* p) {
      for (unsigned q = 0; q < 3; ++q) {
        const unsigned c = ((d >> q) & 1) + 2 * ((d >> (3 + q)) & 1);
        if (!c) continue;
        const int acc = static_cast<int>(c) - 1;
        p = put(p, {0xC5, vex2(acc), 0xEF, static_cast<uint8_t>(0x40 + 8 * acc), memoryPlane(q)});
      }
      return p;
    });
  std::memset(t.nums, 0xFF, sizeof t.nums);
  for (unsigned d = 0; d < 128; ++d) {
    unsigned n = 0;
    for (unsigned bit = 0; bit < 7; ++bit)
      if (d & (1u << bit)) t.nums[d][n++] = static_cast<uint8_t>(bit);
  }
  for (unsigned batch = 0; batch < 2; ++batch)
    for (unsigned plane = 0; plane < 16; ++plane)
      t.vvvv[batch][plane] = static_cast<uint8_t>(0xFD ^ ((8 * ((batch ? 10 : 3) + plane)) & 0x78));
  for (int acc = 0; acc < 3; ++acc)
    for (int low = 0; low <= 16; ++low)
      for (int high = -1; high < 16; ++high)
        fill(t.firstOp[acc][low][high + 1],
             [&](uint8_t* out) { return gf16_xor_jit_emit_op_avx2(out, acc, low, high); });
  for (int pair = 0; pair < 8; ++pair) {
    for (int acc = 0; acc < 2; ++acc)
      for (int high = -1; high < 16; ++high)
        fill(t.addFirst[acc][pair][high + 1], [&](uint8_t* out) { return writeAddFirst(out, acc, pair, high); });
    for (int combo = 0; combo < 8; ++combo)
      fill(t.mulTail[pair][combo],
           [&](uint8_t* out) { return writeMulTail(out, pair, combo & 1, (combo >> 1) & 1, (combo >> 2) & 1); });
    for (int common = 0; common < 2; ++common)
      fill(t.addTail[pair][common], [&](uint8_t* out) { return writeAddTail(out, pair, common != 0); });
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

constexpr int kNoPlane = 16;

// ModRM (and displacement) of ymm `reg` with [rdx + displacement], shortest form.
inline uint8_t* rdxOperand(uint8_t* out, int reg, int displacement) {
  const uint8_t r = static_cast<uint8_t>(8 * reg + 2);
  if (displacement == 0) return put(out, {r});
  if (displacement >= -128 && displacement < 128)
    return put(out, {static_cast<uint8_t>(0x40 + r), static_cast<uint8_t>(displacement)});
  *out++ = static_cast<uint8_t>(0x80 + r);
  std::memcpy(out, &displacement, 4);
  return out + 4;
}

// The XORs of the register planes left in the rows: vpxor ymm(c-1), ymm p,
// ymm(c-1) in ascending plane order, c = bit p of u + 2 * bit p of v. Planes
// 3-9 and 10-15 are assembled in the two lanes of a vector from their 7- and
// 6-bit masks, and written with two 32-byte stores.
inline uint8_t* emitRegisterXors(const FragmentTables& t, uint8_t* out, unsigned u, unsigned v) {
  const unsigned low = ((u | v) >> 3) & 0x7F, high = ((u | v) >> 10) & 0x3F;
  const __m256i index =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.nums[low]))),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.nums[high])), 1);
  // Byte t of each lane: the row byte holding its plane (u in bytes 0-1, v
  // in bytes 2-3 of every word), and that plane's bit in it.
  const __m256i rows = _mm256_set1_epi32(static_cast<int>(u | v << 16));
  const __m256i ofU = _mm256_setr_epi8(0, 0, 0, 0, 0, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                       1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i ofV = _mm256_setr_epi8(2, 2, 2, 2, 2, 3, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                       3, 3, 3, 3, 3, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i bit = _mm256_setr_epi8(8, 16, 32, 64, -128, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                       4, 8, 16, 32, 64, -128, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m256i inU = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(rows, ofU), bit), bit);
  const __m256i inV = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(rows, ofV), bit), bit);
  // 9c: 9, 18 or 27; plus 0xB7 the ModRM of ymm(c-1) with itself.
  const __m256i codes =
      _mm256_or_si256(_mm256_and_si256(inU, _mm256_set1_epi8(9)), _mm256_and_si256(inV, _mm256_set1_epi8(18)));
  const __m256i vvvv = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.vvvv));
  const __m256i second = _mm256_shuffle_epi8(vvvv, index);
  const __m256i modrm = _mm256_add_epi8(_mm256_shuffle_epi8(codes, index), _mm256_set1_epi8(char(0xB7)));
  const __m256i lo = _mm256_unpacklo_epi8(_mm256_set1_epi8(char(0xC5)), second);
  const __m256i hi = _mm256_unpacklo_epi8(_mm256_set1_epi8(char(0xEF)), modrm);
  const __m256i first4 = _mm256_unpacklo_epi16(lo, hi), next4 = _mm256_unpackhi_epi16(lo, hi);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first4, next4, 0x20));
  out += 4 * __builtin_popcount(low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first4, next4, 0x31));
  return out + 4 * __builtin_popcount(high);
}

// The inputs left in the rows: memory planes 0-2 from their table, then the
// register planes.
inline uint8_t* emitRemaining(const FragmentTables& t, uint8_t* out, unsigned u, unsigned v) {
  out = copy16(out, t.code1 + ((u & 7) + 8 * (v & 7)));
  return emitRegisterXors(t, out, u, v);
}

uint8_t* writeAddFirst(uint8_t* out, int acc, int pair, int high) {
  const int place = 64 * pair - 128 + 32 * acc;
  if (high >= 3)
    out = put(out, {0xC5, vex2(high), 0xEF});  // vpxor ymm acc, ymm high, [dest]
  else
    out = put(out, {0xC5, 0xFD, 0x6F});  // vmovdqa ymm acc, [dest]
  out = rdxOperand(out, acc, place);
  if (high >= 0 && high < 3)
    out = put(out, {0xC5, vex2(acc), 0xEF, static_cast<uint8_t>(0x40 + 8 * acc), memoryPlane(high)});
  return out;
}

uint8_t* writeMulTail(uint8_t* out, int pair, bool evenFromCommon, bool oddFromCommon, bool hasCommon) {
  const int even = 64 * pair - 128, odd = 64 * pair - 96;
  if (evenFromCommon) {
    out = put(out, {0xC5, 0xFD, 0x7F});
    out = rdxOperand(out, 2, even);
  } else {
    if (hasCommon) out = put(out, {0xC5, 0xFD, 0xEF, 0xC2});  // vpxor ymm0, ymm0, ymm2
    out = put(out, {0xC5, 0xFD, 0x7F});
    out = rdxOperand(out, 0, even);
  }
  if (oddFromCommon) {
    out = put(out, {0xC5, 0xFD, 0x7F});
    out = rdxOperand(out, 2, odd);
  } else {
    if (hasCommon) out = put(out, {0xC5, 0xF5, 0xEF, 0xCA});  // vpxor ymm1, ymm1, ymm2
    out = put(out, {0xC5, 0xFD, 0x7F});
    out = rdxOperand(out, 1, odd);
  }
  return out;
}

uint8_t* writeAddTail(uint8_t* out, int pair, bool hasCommon) {
  if (hasCommon) out = put(out, {0xC5, 0xED, 0xEF, 0xC0, 0xC5, 0xED, 0xEF, 0xC9});
  out = put(out, {0xC5, 0xFD, 0x7F});
  out = rdxOperand(out, 0, 64 * pair - 128);
  out = put(out, {0xC5, 0xFD, 0x7F});
  return rdxOperand(out, 1, 64 * pair - 96);
}

// The operands of all eight pairs, chosen at once on 32-bit lanes (lane i:
// pair i): byte offsets into the tables of the first instructions of ymm0,
// ymm1 and ymm2 and of the tail, and the rows' inputs left for the XORs.
struct PairChoices {
  alignas(32) uint32_t first[3][8];
  alignas(32) uint32_t tail[8];
  alignas(32) uint32_t u[8];
  alignas(32) uint32_t v[8];
};

// Per lane: the highest set bit plus one, 0 when none (exact: the lanes are
// below 2^24, so the float's exponent is the bit's index).
inline __m256i highestPlusOne8(__m256i x) {
  const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(x)), 23);
  return _mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(126)), _mm256_setzero_si256());
}

// Per lane: the lowest set bit, 16 when none.
inline __m256i lowestBit8(__m256i x) {
  const __m256i y = _mm256_or_si256(x, _mm256_set1_epi32(0x10000));
  const __m256i bit = _mm256_and_si256(y, _mm256_sub_epi32(_mm256_setzero_si256(), y));
  return _mm256_sub_epi32(highestPlusOne8(bit), _mm256_set1_epi32(1));
}

// Per lane: the mask of the plane whose highestPlusOne is h (none for 0).
inline __m256i belowBit8(__m256i h) {
  return _mm256_srli_epi32(_mm256_sllv_epi32(_mm256_set1_epi32(1), h), 1);
}

// Per lane: the byte offset of table entry [a][b] of 16-byte fragments whose
// rows hold 17 entries.
inline __m256i offset17(size_t table, __m256i a, __m256i b) {
  const __m256i index = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(a, 4), a), b);
  return _mm256_add_epi32(_mm256_slli_epi32(index, 4), _mm256_set1_epi32(static_cast<int>(table)));
}

inline void store8(uint32_t* to, __m256i lanes) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(to), lanes);
}

// Per lane: the byte offset of entry `index` of the 32-byte fragments at `table`.
inline __m256i offset32(size_t table, __m256i index) {
  return _mm256_add_epi32(_mm256_slli_epi32(index, 5), _mm256_set1_epi32(static_cast<int>(table)));
}

constexpr size_t kFirstOpOffset = offsetof(FragmentTables, firstOp);
constexpr size_t kFirstOpStep = sizeof(FragmentTables::firstOp[0]);
constexpr size_t kAddFirstOffset = offsetof(FragmentTables, addFirst);
constexpr size_t kAddFirstStep = sizeof(FragmentTables::addFirst[0]);

template <bool kAdd>
void choosePairs(PairChoices& c, const __m256i rows) {
  const __m256i pair = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  __m256i u = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(rows));
  __m256i v = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(rows, 1));
  // At most two inputs common to both rows go into ymm2's first instruction;
  // further common inputs stay in both rows (code 3). The planes taken are in
  // both rows, so they are cleared from each with an XOR.
  const __m256i common = _mm256_and_si256(u, v);
  const __m256i cl = lowestBit8(common);
  const __m256i lowestCommon = _mm256_and_si256(common, _mm256_sub_epi32(zero, common));
  const __m256i ch = highestPlusOne8(_mm256_xor_si256(common, lowestCommon));
  const __m256i taken = _mm256_or_si256(lowestCommon, belowBit8(ch));
  u = _mm256_xor_si256(u, taken);
  v = _mm256_xor_si256(v, taken);
  const __m256i hasCommon = _mm256_andnot_si256(_mm256_cmpeq_epi32(common, zero), one);
  store8(c.first[2], offset17(kFirstOpOffset + 2 * kFirstOpStep, cl, ch));
  if (kAdd) {
    // The destination plane and the highest input of each row.
    const __m256i uh = highestPlusOne8(u), vh = highestPlusOne8(v);
    u = _mm256_xor_si256(u, belowBit8(uh));
    v = _mm256_xor_si256(v, belowBit8(vh));
    store8(c.first[0], offset17(kAddFirstOffset, pair, uh));
    store8(c.first[1], offset17(kAddFirstOffset + kAddFirstStep, pair, vh));
    const __m256i tail = _mm256_add_epi32(_mm256_slli_epi32(pair, 1), hasCommon);
    store8(c.tail, offset32(offsetof(FragmentTables, addTail), tail));
  } else {
    // Lowest and highest input of each row into its accumulator's first instruction.
    const __m256i ul = lowestBit8(u), vl = lowestBit8(v);
    u = _mm256_and_si256(u, _mm256_sub_epi32(u, one));
    v = _mm256_and_si256(v, _mm256_sub_epi32(v, one));
    const __m256i uh = highestPlusOne8(u), vh = highestPlusOne8(v);
    u = _mm256_xor_si256(u, belowBit8(uh));
    v = _mm256_xor_si256(v, belowBit8(vh));
    store8(c.first[0], offset17(kFirstOpOffset, ul, uh));
    store8(c.first[1], offset17(kFirstOpOffset + kFirstOpStep, vl, vh));
    // Tail: (even from ymm2) + 2 (odd from ymm2) + 4 (common part).
    const __m256i none = _mm256_set1_epi32(kNoPlane);
    const __m256i evenFromCommon = _mm256_and_si256(_mm256_cmpeq_epi32(ul, none), one);
    const __m256i oddFromCommon = _mm256_and_si256(_mm256_cmpeq_epi32(vl, none), _mm256_set1_epi32(2));
    const __m256i combo =
        _mm256_or_si256(_mm256_or_si256(evenFromCommon, oddFromCommon), _mm256_slli_epi32(hasCommon, 2));
    store8(c.tail, offset32(offsetof(FragmentTables, mulTail), _mm256_add_epi32(_mm256_slli_epi32(pair, 3), combo)));
  }
  store8(c.u, u);
  store8(c.v, v);
}

template <class Fragment>
inline const Fragment* at(const FragmentTables& t, uint32_t offset) {
  return reinterpret_cast<const Fragment*>(reinterpret_cast<const uint8_t*>(&t) + offset);
}

// The eight pairs: first instructions, remaining inputs, tail. The generator
// runs between long passes over the data, which leave little of its tables
// in the first cache; the lines of the pairs' first instructions and tails
// are requested together first, so that their misses overlap.
inline uint8_t* emitPairs(const FragmentTables& t, uint8_t* out, const PairChoices& c) {
  const char* base = reinterpret_cast<const char*>(&t);
  for (int pair = 0; pair < 8; ++pair) {
    for (const auto& first : c.first) _mm_prefetch(base + first[pair], _MM_HINT_T0);
    _mm_prefetch(base + c.tail[pair], _MM_HINT_T0);
  }
  for (int pair = 0; pair < 8; ++pair) {
    out = copy16(out, at<Fragment16>(t, c.first[0][pair]));
    out = copy16(out, at<Fragment16>(t, c.first[1][pair]));
    out = copy16(out, at<Fragment16>(t, c.first[2][pair]));
    out = emitRemaining(t, out, c.u[pair], c.v[pair]);
    out = copy32(out, at<Fragment32>(t, c.tail[pair]));
  }
  return out;
}

struct Jit {
  // Longest body (prefetch step and closing compare included), and the 32
  // bytes a batch store may write beyond it.
  static constexpr size_t kMaxBody = 737;
  static constexpr size_t kBodySlack = 32;
  static constexpr size_t kBlock = 512;
  static constexpr size_t kEntryBias = 384;
  static constexpr size_t kStageUnit = 32;
  static uint8_t* emit(const XorJitScratch* s, uint8_t* out, uint16_t coef, int mode, int hint) {
    return gf16_xor_jit_emit_avx2(s, out, coef, mode, hint);
  }
  static void store64(uint8_t* to, const uint8_t* from) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), _mm256_load_si256(reinterpret_cast<const __m256i*>(from)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(to + 32),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(from + 32)));
  }
  static void leave() { _mm256_zeroupper(); }
};
static_assert(125 + Jit::kMaxBody + 5 + Jit::kBodySlack <= kXorJitInPlaceArea, "a body fits its area");

}  // namespace

extern "C" {

uint8_t* gf16_xor_jit_emit_op_avx2(uint8_t* out, int acc, int low, int high) {
  const uint8_t a8 = static_cast<uint8_t>(8 * acc);
  if (low >= kNoPlane) return out;
  if (low >= 3) {
    const uint8_t rm = static_cast<uint8_t>(0xC0 + a8 + (low & 7));
    if (high < 0) {
      if (low < 8) return put(out, {0xC5, 0xFD, 0x6F, rm});
      return put(out, {0xC4, 0xC1, 0x7D, 0x6F, rm});
    }
    if (low < 8) return put(out, {0xC5, vex2(high), 0xEF, rm});
    return put(out, {0xC4, 0xC1, static_cast<uint8_t>(0x05 + 8 * (15 - high)), 0xEF, rm});
  }
  const uint8_t mem = static_cast<uint8_t>(0x40 + a8);
  if (high < 0) return put(out, {0xC5, 0xFD, 0x6F, mem, memoryPlane(low)});
  if (high < 3)
    return put(out, {0xC5, 0xFD, 0x6F, mem, memoryPlane(high), 0xC5, vex2(acc), 0xEF, mem, memoryPlane(low)});
  return put(out, {0xC5, vex2(high), 0xEF, mem, memoryPlane(low)});
}

uint8_t* gf16_xor_jit_emit_avx2(const XorJitScratch* scratch, uint8_t* out, uint16_t coef, int mode, int prefetchHint) {
  const FragmentTables& t = fragmentTables();
  const uint8_t* m = scratch->matrices;
  const __m256i rows256 = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * (coef & 15))),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * ((coef >> 4) & 15) + 32))),
      _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * ((coef >> 8) & 15) + 64)),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(m + 128 * (coef >> 12) + 96))));
  PairChoices choices;
  if (mode == 1)
    choosePairs<true>(choices, rows256);
  else
    choosePairs<false>(choices, rows256);

  if (prefetchHint) {
    // add rsi, 256, then four lines from rsi - 128 with the given hint.
    const uint8_t h = static_cast<uint8_t>(8 * prefetchHint);
    out = put(out, {0x48,
                    0x81,
                    0xC6,
                    0x00,
                    0x01,
                    0x00,
                    0x00,
                    0x0F,
                    0x18,
                    static_cast<uint8_t>(0x46 + h),
                    0x80,
                    0x0F,
                    0x18,
                    static_cast<uint8_t>(0x46 + h),
                    0xC0,
                    0x0F,
                    0x18,
                    static_cast<uint8_t>(0x06 + h),
                    0x0F,
                    0x18,
                    static_cast<uint8_t>(0x46 + h),
                    0x40});
  }
  out = emitPairs(t, out, choices);
  return put(out, {0x48, 0x39, 0xCA, 0x0F, 0x8C});  // cmp rdx, rcx; jl rel32
}

XorJitScratch* gf16_xor_jit_init_avx2(int polynomial, int jitOpt) {
  void* memory = nullptr;
  if (posix_memalign(&memory, 32, sizeof(XorJitScratch)) != 0) return nullptr;
  XorJitScratch* scratch = static_cast<XorJitScratch*>(memory);
  gf16_xor_jit_fill_rows(scratch->matrices, polynomial);
  fragmentTables();
  scratch->jitOpt = jitOpt;
  uint8_t outOfPlace[256], inPlace[256];
  gf16_xor_jit_write_prologue_avx2(outOfPlace, inPlace, &scratch->prologueLen, &scratch->prologueLenInPlace);
  return scratch;
}
}  // extern "C"

#define XOR_JIT_ENTRY(name) name##_avx2
#include "gf16/xor/gf16_xor_jit_run_impl.inc"
