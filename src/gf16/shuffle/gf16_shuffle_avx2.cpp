// "Shuffle (AVX2)": GF(2^16) region multiply by nibble lookups with in-lane
// byte shuffles, on 64-byte blocks whose first 32 bytes hold the high bytes of
// 32 words and whose last 32 bytes hold their low bytes; and the converters
// between plain words and that layout.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_packed_generic.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

constexpr size_t kBlock = 64;

inline __m256i load(const void* p) {
  return _mm256_load_si256(static_cast<const __m256i*>(p));
}

inline void store(void* p, __m256i v) {
  _mm256_store_si256(static_cast<__m256i*>(p), v);
}

inline uint16_t mulX(uint16_t v) {
  return static_cast<uint16_t>((v << 1) ^ ((v & 0x8000) ? 0x100B : 0));
}

// The eight nibble tables of a coefficient, each 16-byte table copied into
// both 128-bit lanes: lo[j][k] and hi[j][k] are the low and high bytes of
// coef * k * x^(4j).
struct NibbleTables {
  __m256i lo[4], hi[4];
};

// Sixteen products k * base (k = 0..15) from base, 2base, 4base and 8base,
// split into their low bytes (lower 128 bits) and high bytes (upper 128 bits).
inline __m256i splitProducts(uint16_t b0, uint16_t b1, uint16_t b2, uint16_t b3) {
  const __m256i k = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m256i products = _mm256_setzero_si256();
  const uint16_t bases[4] = {b0, b1, b2, b3};
  for(int bit = 0; bit < 4; ++bit) {
    const __m256i has = _mm256_cmpeq_epi16(_mm256_and_si256(k, _mm256_set1_epi16(static_cast<short>(1 << bit))),
                                           _mm256_set1_epi16(static_cast<short>(1 << bit)));
    products = _mm256_xor_si256(products, _mm256_and_si256(has, _mm256_set1_epi16(static_cast<short>(bases[bit]))));
  }
  const __m256i evenOdd = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                                           12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  // Lane 0: low bytes of k = 0..7, high bytes of 0..7; lane 1: the same for 8..15.
  const __m256i split = _mm256_shuffle_epi8(products, evenOdd);
  return _mm256_permute4x64_epi64(split, _MM_SHUFFLE(3, 1, 2, 0));
}

NibbleTables buildTables(uint16_t coef) {
  uint16_t powers[16];  // coef * x^i
  powers[0] = coef;
  for(int i = 1; i < 16; ++i) powers[i] = mulX(powers[i - 1]);
  NibbleTables t;
  for(int j = 0; j < 4; ++j) {
    const __m256i both = splitProducts(powers[4 * j], powers[4 * j + 1], powers[4 * j + 2], powers[4 * j + 3]);
    t.lo[j] = _mm256_permute2x128_si256(both, both, 0x00);
    t.hi[j] = _mm256_permute2x128_si256(both, both, 0x11);
  }
  return t;
}

// The product planes of one block: high plane h and low plane l of the source.
inline void multiplyBlock(const NibbleTables& t, __m256i h, __m256i l, __m256i& outHigh, __m256i& outLow) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i i0 = _mm256_and_si256(l, nibble);
  const __m256i i1 = _mm256_and_si256(_mm256_srli_epi16(l, 4), nibble);
  const __m256i i2 = _mm256_and_si256(h, nibble);
  const __m256i i3 = _mm256_and_si256(_mm256_srli_epi16(h, 4), nibble);
  outLow = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(t.lo[0], i0), _mm256_shuffle_epi8(t.lo[1], i1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(t.lo[2], i2), _mm256_shuffle_epi8(t.lo[3], i3)));
  outHigh = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(t.hi[0], i0), _mm256_shuffle_epi8(t.hi[1], i1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(t.hi[2], i2), _mm256_shuffle_epi8(t.hi[3], i3)));
}

template<bool Add>
inline void processBlock(const NibbleTables& t, char* out, const char* in) {
  __m256i high, low;
  multiplyBlock(t, load(in), load(in + 32), high, low);
  if(Add) {
    high = _mm256_xor_si256(high, load(out));
    low = _mm256_xor_si256(low, load(out + 32));
  }
  store(out, high);
  store(out + 32, low);
}

template<bool Add>
void multiplyRegion(void* dst, const void* src, size_t len, uint16_t coef) {
  const NibbleTables t = buildTables(coef);
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  for(size_t pos = 0; pos < len; pos += kBlock) processBlock<Add>(t, out + pos, in + pos);
  _mm256_zeroupper();
}

inline void prefetchLine(const char* p) {
  _mm_prefetch(p, _MM_HINT_T1);
}

// One plain block (two unaligned halves) to the byte-plane layout.
inline void toPlanes(__m256i a, __m256i b, __m256i& high, __m256i& low) {
  const __m256i evenOdd = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                                           12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  a = _mm256_shuffle_epi8(a, evenOdd);
  b = _mm256_shuffle_epi8(b, evenOdd);
  high = _mm256_unpackhi_epi64(a, b);
  low = _mm256_unpacklo_epi64(a, b);
}

// The byte planes of one block back to its two plain halves.
inline void fromPlanes(__m256i high, __m256i low, __m256i& a, __m256i& b) {
  a = _mm256_unpacklo_epi8(low, high);
  b = _mm256_unpackhi_epi8(low, high);
}

void prepareRegion(void* dst, const void* src, size_t srcLen) {
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  size_t pos = 0;
  __m256i high, low;
  for(; pos + kBlock <= srcLen; pos += kBlock) {
    toPlanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + pos)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + pos + 32)), high, low);
    store(out + pos, high);
    store(out + pos + 32, low);
  }
  if(pos < srcLen) {
    // Nothing past the source's end is read; the block is completed with zeros.
    alignas(32) char tail[kBlock] = {};
    std::memcpy(tail, in + pos, srcLen - pos);
    toPlanes(load(tail), load(tail + 32), high, low);
    store(out + pos, high);
    store(out + pos + 32, low);
  }
  _mm256_zeroupper();
}

void finishRegion(void* buf, size_t len) {
  char* p = static_cast<char*>(buf);
  __m256i a, b;
  for(size_t pos = 0; pos < len; pos += kBlock) {
    fromPlanes(load(p + pos), load(p + pos + 32), a, b);
    store(p + pos, a);
    store(p + pos + 32, b);
  }
  _mm256_zeroupper();
}

inline __m256i loadu(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void storeu(char* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// In-place conversions of whole blocks for the packed-buffer walker, which
// also converts on the caller's plain buffers: any alignment.
void blocksToLayout(void* block, size_t len) {
  char* p = static_cast<char*>(block);
  __m256i high, low;
  for(size_t pos = 0; pos < len; pos += kBlock) {
    toPlanes(loadu(p + pos), loadu(p + pos + 32), high, low);
    storeu(p + pos, high);
    storeu(p + pos + 32, low);
  }
  _mm256_zeroupper();
}

void blocksToPlain(void* block, size_t len) {
  char* p = static_cast<char*>(block);
  __m256i a, b;
  for(size_t pos = 0; pos < len; pos += kBlock) {
    fromPlanes(loadu(p + pos), loadu(p + pos + 32), a, b);
    storeu(p + pos, a);
    storeu(p + pos + 32, b);
  }
  _mm256_zeroupper();
}

const Gf16PackedLayout kLayout = {kBlock, 32, 1, blocksToLayout, blocksToPlain};

// The checksum block holds K in its plain words 0-15; its plain words 16-31
// (plane positions 8-15 and 24-31) are zero in a sound block.
bool checksumBlockPadIsZero(const char* block) {
  const __m256i high = load(block), low = load(block + 32);
  const __m256i pad = _mm256_setr_epi64x(0, -1, 0, -1);
  const __m256i bits = _mm256_and_si256(_mm256_or_si256(high, low), pad);
  const bool zero = _mm256_testz_si256(bits, bits) != 0;
  _mm256_zeroupper();
  return zero;
}

// Address of an output's checksum block in the packed output buffer.
char* outputChecksumBlock(void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum, size_t chunkLen) {
  const size_t aligned = (sliceLen + kBlock - 1) / kBlock * kBlock;
  const size_t streamLen = aligned + kBlock;
  const size_t chunk = aligned / chunkLen;
  const size_t chunks = (streamLen + chunkLen - 1) / chunkLen;
  const size_t width = chunk + 1 == chunks ? streamLen - chunk * chunkLen : chunkLen;
  return static_cast<char*>(src) + chunk * chunkLen * numOutputs + outputNum * width + (aligned - chunk * chunkLen);
}

// The processing checksum, sixteen 16-bit lanes: K <- x*K ^ (words 0-15 ^
// words 16-31) per plain block.
inline __m256i checksumTimesX(__m256i k) {
  const __m256i carry = _mm256_srai_epi16(k, 15);
  return _mm256_xor_si256(_mm256_add_epi16(k, k), _mm256_and_si256(carry, _mm256_set1_epi16(0x100B)));
}

__m256i checksumTimes(__m256i k, uint16_t factor) {
  __m256i r = _mm256_setzero_si256();
  for(int bit = 15; bit >= 0; --bit) {
    r = checksumTimesX(r);
    if(factor & (1u << bit)) r = _mm256_xor_si256(r, k);
  }
  return r;
}

// Where an item's stream lies in a packed buffer of interleave 1: chunk c of
// item `index` is the piece at c * chunkLen * items + index * (width of c).
struct ItemPieces {
  char* base;
  size_t chunkLen, chunks, lastChunkLen;
  unsigned items, index;

  ItemPieces(void* buffer, size_t streamLen, size_t chunkLen, unsigned items, unsigned index)
      : base(static_cast<char*>(buffer)), chunkLen(chunkLen), items(items), index(index) {
    chunks = (streamLen + chunkLen - 1) / chunkLen;
    lastChunkLen = streamLen - (chunks - 1) * chunkLen;
  }
  size_t width(size_t chunk) const { return chunk + 1 == chunks ? lastChunkLen : chunkLen; }
  char* piece(size_t chunk) const { return base + chunk * chunkLen * items + index * width(chunk); }
  char* at(size_t streamOffset) const {
    const size_t chunk = streamOffset / chunkLen;
    return piece(chunk) + (streamOffset - chunk * chunkLen);
  }
};

// Packs one whole input: every block converted from the source (zero past
// srcLen) and, with a checksum, folded into K on the way; the checksum block
// goes behind the data.
void packInput(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize,
               unsigned inputNum, size_t chunkLen, bool checksum) {
  GF16_ASSERT(inputNum < inputPackSize);
  GF16_ASSERT(srcLen <= sliceLen);
  GF16_ASSERT(sliceLen % kBlock == 0);
  GF16_ASSERT(chunkLen % kBlock == 0);
  GF16_ASSERT(chunkLen > 0 && chunkLen <= sliceLen + (checksum ? kBlock : 0));
  const size_t streamLen = sliceLen + (checksum ? kBlock : 0);
  const ItemPieces pieces(dst, streamLen, chunkLen, inputPackSize, inputNum);
  const char* in = static_cast<const char*>(src);
  __m256i k = _mm256_setzero_si256();
  __m256i high, low;
  size_t zeroBlocks = 0;
  size_t pos = 0;
  for(size_t chunk = 0; chunk < pieces.chunks && pos < sliceLen; ++chunk) {
    char* out = pieces.piece(chunk);
    const size_t end = pos + pieces.width(chunk) < sliceLen ? pos + pieces.width(chunk) : sliceLen;
    for(; pos < end; pos += kBlock, out += kBlock) {
      __m256i a, b;
      if(pos + kBlock <= srcLen) {
        a = loadu(in + pos);
        b = loadu(in + pos + 32);
      } else if(pos < srcLen) {
        // Nothing past the source's end is read; the block ends in zeros.
        alignas(32) char tail[kBlock] = {};
        std::memcpy(tail, in + pos, srcLen - pos);
        a = load(tail);
        b = load(tail + 32);
      } else {
        const __m256i zero = _mm256_setzero_si256();
        store(out, zero);
        store(out + 32, zero);
        ++zeroBlocks;
        continue;
      }
      if(checksum) k = _mm256_xor_si256(checksumTimesX(k), _mm256_xor_si256(a, b));
      toPlanes(a, b, high, low);
      store(out, high);
      store(out + 32, low);
    }
  }
  if(checksum) {
    // A run of zero blocks multiplies K by x^zeroBlocks.
    if(zeroBlocks) k = checksumTimes(k, gf16_exp(static_cast<uint32_t>(zeroBlocks % 65535)));
    toPlanes(k, _mm256_setzero_si256(), high, low);
    char* block = pieces.at(sliceLen);
    store(block, high);
    store(block + 32, low);
  }
  _mm256_zeroupper();
}

// Unpacks one whole output and checks its processing checksum: R starts at
// K_out * x^-n and takes every block as delivered (bytes past sliceLen count
// as zero); sound when R and the checksum block's zero words end all zero.
int unpackOutputChecked(void* dst, const void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum,
                        size_t chunkLen) {
  GF16_ASSERT(outputNum < numOutputs);
  GF16_ASSERT(sliceLen % 2 == 0);
  GF16_ASSERT(chunkLen % kBlock == 0);
  const size_t aligned = (sliceLen + kBlock - 1) / kBlock * kBlock;
  GF16_ASSERT(chunkLen > 0 && chunkLen <= aligned + kBlock);
  const size_t blocks = aligned / kBlock;
  const ItemPieces pieces(const_cast<void*>(src), aligned + kBlock, chunkLen, numOutputs, outputNum);
  __m256i r, pad;
  const char* checksumBlock = pieces.at(aligned);
  fromPlanes(load(checksumBlock), load(checksumBlock + 32), r, pad);
  r = checksumTimes(r, gf16_exp(static_cast<uint16_t>(~(blocks + blocks / 65535))));
  char* out = static_cast<char*>(dst);
  size_t pos = 0;
  for(size_t chunk = 0; chunk < pieces.chunks && pos < sliceLen; ++chunk) {
    const char* in = pieces.piece(chunk);
    const size_t end = pos + pieces.width(chunk) < aligned ? pos + pieces.width(chunk) : aligned;
    for(; pos < end; pos += kBlock, in += kBlock) {
      __m256i a, b;
      fromPlanes(load(in), load(in + 32), a, b);
      if(pos + kBlock <= sliceLen) {
        storeu(out + pos, a);
        storeu(out + pos + 32, b);
      } else {
        // The last block is delivered only up to sliceLen, and counts as zero beyond.
        alignas(32) char tail[kBlock];
        store(tail, a);
        store(tail + 32, b);
        std::memcpy(out + pos, tail, sliceLen - pos);
        std::memset(tail + (sliceLen - pos), 0, kBlock - (sliceLen - pos));
        a = load(tail);
        b = load(tail + 32);
      }
      r = _mm256_xor_si256(checksumTimesX(r), _mm256_xor_si256(a, b));
    }
  }
  const __m256i rest = _mm256_or_si256(r, pad);
  const int sound = _mm256_testz_si256(rest, rest) ? 1 : 0;
  _mm256_zeroupper();
  return sound;
}

}  // namespace

extern "C" {

void gf16_shuffle_mul_avx2(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  multiplyRegion<false>(dst, src, len, coef);
}

void gf16_shuffle_muladd_avx2(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  multiplyRegion<true>(dst, src, len, coef);
}

void gf16_shuffle_muladd_prefetch_avx2(const void*, void* dst, const void* src, size_t len, uint16_t coef, void*,
                                       const void* prefetch) {
  const NibbleTables t = buildTables(coef);
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  const char* pf = static_cast<const char*>(prefetch);
  prefetchLine(pf);
  size_t pos = 0;
  // An odd block goes alone; pairs of blocks then prefetch one line each.
  if((len / kBlock) & 1) {
    processBlock<true>(t, out, in);
    pos = kBlock;
  }
  for(; pos < len; pos += 2 * kBlock) {
    prefetchLine(pf + pos / 2);
    processBlock<true>(t, out + pos, in + pos);
    processBlock<true>(t, out + pos + kBlock, in + pos + kBlock);
  }
  _mm256_zeroupper();
}

void gf16_shuffle_prepare_avx2(void* dst, const void* src, size_t srcLen) {
  prepareRegion(dst, src, srcLen);
}

void gf16_shuffle_finish_avx2(void* buf, size_t len) {
  finishRegion(buf, len);
}

void gf16_shuffle_prepare_packed_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                      unsigned inputPackSize, unsigned inputNum, size_t chunkLen) {
  packInput(dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen, false);
}

void gf16_shuffle_prepare_packed_cksum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                            unsigned inputPackSize, unsigned inputNum, size_t chunkLen) {
  packInput(dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen, true);
}

void gf16_shuffle_prepare_partial_packsum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                               unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                               size_t partOffset, size_t partLen) {
  gf16_prepare_packed(kLayout, Gf16PackMode::Partial, dst, src, srcLen, sliceLen, inputPackSize, inputNum,
                      chunkLen, partOffset, partLen);
}

void gf16_shuffle_finish_packed_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                     unsigned outputNum, size_t chunkLen) {
  gf16_finish_packed(kLayout, Gf16PackMode::Plain, dst, const_cast<void*>(src), sliceLen, numOutputs, outputNum,
                     chunkLen, 0, 0);
}

int gf16_shuffle_finish_packed_cksum_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                          unsigned outputNum, size_t chunkLen) {
  return unpackOutputChecked(dst, src, sliceLen, numOutputs, outputNum, chunkLen);
}

int gf16_shuffle_finish_partial_packsum_avx2(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                             unsigned outputNum, size_t chunkLen, size_t partOffset,
                                             size_t partLen) {
  // The running state between parts keeps only K's lanes, so a non-zero pad
  // seen on the way is carried as a mark in the pad itself.
  char* checksum = outputChecksumBlock(src, sliceLen, numOutputs, outputNum, chunkLen);
  const bool padZero = checksumBlockPadIsZero(checksum);
  const int sound = gf16_finish_packed(kLayout, Gf16PackMode::Partial, dst, src, sliceLen, numOutputs, outputNum,
                                       chunkLen, partOffset, partLen);
  const bool last = partOffset + partLen == sliceLen;
  if(!last) {
    if(!padZero) checksum[8] = 1;
    return 0;
  }
  return sound && padZero ? 1 : 0;
}

}
