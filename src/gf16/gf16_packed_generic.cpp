/*
 * Copies one input into its blocks of a packed buffer, and one output back out, converting between
 * plain words and a kernel's layout. In the checksum modes a block after the slice holds a sum
 * built as S = x*S ^ block over plain data; being linear over the field, it can go through the
 * multiply-add like data and still match the result. Finishing scales the stored sum by an inverse
 * factor and folds the output into it, which leaves zero on a match. Partial calls keep the
 * running sum in that block, so pieces must run in order from offset 0.
 */
#include "gf16/gf16_packed_generic.h"

#include <algorithm>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_packed_stream.h"
#include "gf16/gfmat_coeff.h"

namespace {

// Sizes the stack buffers below; both entry points assert that a layout fits this and kMaxLanes.
constexpr size_t kMaxBlock = 1024;
constexpr unsigned kMaxLanes = 32;

// Locates the blocks of one input (or output) in a packed buffer by block
// number, and the runs of them that lie next to each other.
class PackedCursor {
 public:
  PackedCursor(char* base, size_t blockLen, size_t chunkLen, size_t streamLen, unsigned packSize, unsigned index,
               unsigned interleave)
      : stream{base, blockLen, chunkLen, streamLen, packSize, index, interleave} {}

  // Whether consecutive blocks of one chunk lie next to each other.
  bool contiguous() const { return stream.groupWidth() == 1; }
  // The first stream block after the chunk that holds block b.
  size_t chunkEnd(size_t b) const {
    // With 8-byte blocks and 32-byte chunks, block 5 gives (40 / 32 + 1) * 4 = 8. chunkLen must be
    // a nonzero multiple of blockLen.
    return (b * stream.blockLen / stream.chunkLen + 1) * (stream.chunkLen / stream.blockLen);
  }
  char* block(size_t b) const { return stream.at(b * stream.blockLen); }

 private:
  Gf16PackedStream stream;
};

// Conversion happens in an aligned temporary, so the caller's plain block stays intact and can
// still be folded afterwards.
void storeBlock(const Gf16PackedLayout& layout, char* to, const char* plain) {
  if (layout.toLayout) {
    alignas(64) char tmp[kMaxBlock];
    std::memcpy(tmp, plain, layout.blockLen);
    layout.toLayout(tmp, layout.blockLen);
    std::memcpy(to, tmp, layout.blockLen);
  } else {
    std::memcpy(to, plain, layout.blockLen);
  }
}

void loadBlock(const Gf16PackedLayout& layout, char* plain, const char* from) {
  std::memcpy(plain, from, layout.blockLen);
  if (layout.toPlain) layout.toPlain(plain, layout.blockLen);
}

// Bytes of the block beyond the lanes are zero, and the sum is converted like data because the
// kernels multiply it along with the slice.
void storeChecksum(const Gf16PackedLayout& layout, char* to, const uint16_t* lanes, unsigned laneCount) {
  alignas(64) char plain[kMaxBlock] = {};
  std::memcpy(plain, lanes, laneCount * 2);
  storeBlock(layout, to, plain);
}

void loadChecksum(const Gf16PackedLayout& layout, const char* from, uint16_t* lanes, unsigned laneCount) {
  alignas(64) char plain[kMaxBlock];
  loadBlock(layout, plain, from);
  std::memcpy(lanes, plain, laneCount * 2);
}

// Folds `blocks` consecutive plain blocks into the lanes (S = x*S ^ F(B)).
// The 4- and 8-lane cases of the lookup methods run as 64-bit words.
void foldRun(uint16_t* lanes, unsigned laneCount, const char* data, size_t blocks, size_t blockLen) {
  if (laneCount * 2 == blockLen && (blockLen == 8 || blockLen == 16)) {
    const size_t words64 = blockLen / 8;
    uint64_t h[2] = {0, 0};
    std::memcpy(h, lanes, blockLen);
    for (size_t b = 0; b < blocks; ++b, data += blockLen)
      for (size_t q = 0; q < words64; ++q) {
        // Bit 15 of each 16-bit lane becomes a 0 or 1 at the lane's bit 0, so the product with
        // 0x100B cannot carry into the next lane; the 0xFFFE mask drops the bit shifted in from
        // the lane below. Lane 0x8001 gives 0x0002 ^ 0x100B = 0x1009.
        const uint64_t top = (h[q] >> 15) & 0x0001000100010001ull;
        h[q] = (((h[q] << 1) & 0xFFFEFFFEFFFEFFFEull) ^ (top * 0x100B)) ^ gf16_load_u64(data + 8 * q);
      }
    std::memcpy(lanes, h, blockLen);
    return;
  }
  const size_t pieces = blockLen / (2 * laneCount);
  for (size_t b = 0; b < blocks; ++b, data += blockLen) {
    // One multiplication by x per block, however many pieces it has: a 32-byte block with 8 lanes
    // has two pieces, both XORed into the same lanes.
    for (unsigned l = 0; l < laneCount; ++l) lanes[l] = gf16_mul_x(lanes[l]);
    for (size_t p = 0; p < pieces; ++p)
      for (unsigned l = 0; l < laneCount; ++l) lanes[l] ^= gf16_load_u16(data + 2 * (p * laneCount + l));
  }
}

// x^(-n): the 16-bit complement of n + n div 65535.
uint16_t inverseBlockFactor(size_t n) {
  // Any nonzero element to the power 65535 is 1, so the exponent wanted is 65535 - n mod 65535.
  // Adding n / 65535 makes the low 16 bits equal n mod 65535, and the complement subtracts them
  // from 65535: n = 65537 gives 65538, low bits 2, exponent 65533.
  return gf16_exp(static_cast<uint16_t>(~(n + n / 65535)));
}

}  // namespace

void gf16_checksum_fold(uint16_t* lanes, unsigned laneCount, const void* block, size_t blockLen) {
  foldRun(lanes, laneCount, static_cast<const char*>(block), 1, blockLen);
}

void gf16_checksum_scale(uint16_t* lanes, unsigned laneCount, uint16_t factor) {
  for (unsigned l = 0; l < laneCount; ++l) lanes[l] = gf16_mul_slow(lanes[l], factor);
}

void gf16_prepare_packed(const Gf16PackedLayout& layout, Gf16PackMode mode, void* dst, const void* src, size_t srcLen,
                         size_t sliceLen, unsigned inputPackSize, unsigned inputNum, size_t chunkLen, size_t partOffset,
                         size_t partLen) {
  const size_t blockLen = layout.blockLen;
  const size_t checksumLen = mode == Gf16PackMode::Plain ? 0 : blockLen;
  GF16_ASSERT(inputNum < inputPackSize);
  GF16_ASSERT(srcLen <= sliceLen);
  GF16_ASSERT(chunkLen <= sliceLen + checksumLen);
  GF16_ASSERT(chunkLen % blockLen == 0);
  GF16_ASSERT(sliceLen % blockLen == 0);
  if (mode == Gf16PackMode::Partial) {
    GF16_ASSERT(partOffset % blockLen == 0);
    GF16_ASSERT(partOffset + partLen == srcLen || partLen % blockLen == 0);
    GF16_ASSERT(partOffset + partLen <= srcLen);
  } else {
    // The whole-input modes act as a single piece, which makes endsInput true below.
    partOffset = 0;
    partLen = srcLen;
  }
  const size_t streamLen = sliceLen + checksumLen;
  if (streamLen == 0 || chunkLen == 0) return;

  const PackedCursor cursor(static_cast<char*>(dst), blockLen, chunkLen, streamLen, inputPackSize, inputNum,
                            layout.interleave);
  const unsigned lanes = layout.cksumSize / 2;
  GF16_ASSERT(lanes <= kMaxLanes && blockLen <= kMaxBlock);
  uint16_t sum[kMaxLanes] = {};
  const size_t checksumBlock = sliceLen / blockLen;
  // A later piece resumes from the sum in the packed buffer; the first one starts from zero
  // without reading dst.
  if (mode == Gf16PackMode::Partial && partOffset != 0) loadChecksum(layout, cursor.block(checksumBlock), sum, lanes);

  const bool withSum = mode != Gf16PackMode::Plain;
  const char* in = static_cast<const char*>(src);
  size_t b = partOffset / blockLen;
  size_t done = 0;
  // Whole blocks, a run per chunk: one copy where the chunk is contiguous.
  while (done + blockLen <= partLen) {
    const size_t run = std::min(cursor.chunkEnd(b) - b, (partLen - done) / blockLen);
    if (cursor.contiguous()) {
      std::memcpy(cursor.block(b), in + done, run * blockLen);
      if (layout.toLayout) layout.toLayout(cursor.block(b), run * blockLen);
    } else
      for (size_t k = 0; k < run; ++k) storeBlock(layout, cursor.block(b + k), in + done + k * blockLen);
    // Folds the source rather than dst, which may already be in the kernel's layout.
    if (withSum) foldRun(sum, lanes, in + done, run, blockLen);
    b += run;
    done += run * blockLen;
  }
  const bool endsInput = partOffset + partLen == srcLen;
  if (done < partLen) {
    // A partial last block is completed with zero bytes.
    alignas(64) char tail[kMaxBlock] = {};
    std::memcpy(tail, in + done, partLen - done);
    storeBlock(layout, cursor.block(b), tail);
    if (withSum) gf16_checksum_fold(sum, lanes, tail, blockLen);
    ++b;
  }
  // Padding is left to the piece that ends the input, so here the sum is just stored for the next
  // call.
  if (!endsInput) {
    storeChecksum(layout, cursor.block(checksumBlock), sum, lanes);
    return;
  }

  // Zero blocks up to the slice end: written, and folded in with one factor.
  const size_t zeroBlocks = checksumBlock - b;
  alignas(64) const char zero[kMaxBlock] = {};
  for (size_t z = b; z < checksumBlock;) {
    const size_t run = std::min(cursor.chunkEnd(z), checksumBlock) - z;
    if (cursor.contiguous())
      std::memset(cursor.block(z), 0, run * blockLen);  // zero in every layout
    else
      for (size_t k = 0; k < run; ++k) storeBlock(layout, cursor.block(z + k), zero);
    z += run;
  }
  if (withSum) {
    // Folding a zero block only multiplies by x, so n of them equal one factor x^n, with n reduced
    // because x^65535 = 1. For sliceLen 32, srcLen 20 and 8-byte blocks, b is 3 and one zero block
    // remains.
    if (zeroBlocks) gf16_checksum_scale(sum, lanes, gf16_exp(static_cast<uint32_t>(zeroBlocks % 65535)));
    storeChecksum(layout, cursor.block(checksumBlock), sum, lanes);
  }
}

int gf16_finish_packed(const Gf16PackedLayout& layout, Gf16PackMode mode, void* dst, void* src, size_t sliceLen,
                       unsigned numOutputs, unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen) {
  const size_t blockLen = layout.blockLen;
  const size_t checksumLen = mode == Gf16PackMode::Plain ? 0 : blockLen;
  // A sliceLen of 20 with 8-byte blocks rounds up to 24, which puts the checksum at block 3.
  const size_t alignedSliceLen = (sliceLen + blockLen - 1) / blockLen * blockLen;
  GF16_ASSERT(outputNum < numOutputs);
  GF16_ASSERT(chunkLen <= alignedSliceLen + checksumLen);
  GF16_ASSERT(chunkLen % blockLen == 0);
  GF16_ASSERT(sliceLen % 2 == 0);
  if (mode == Gf16PackMode::Partial) {
    GF16_ASSERT(partOffset % blockLen == 0);
    GF16_ASSERT(partOffset + partLen == sliceLen || partLen % blockLen == 0);
    GF16_ASSERT(partOffset + partLen <= sliceLen);
  } else {
    partOffset = 0;
    partLen = sliceLen;
  }
  const size_t streamLen = alignedSliceLen + checksumLen;
  if (streamLen == 0 || chunkLen == 0) return 1;

  // Outputs are never interleaved.
  const PackedCursor cursor(static_cast<char*>(src), blockLen, chunkLen, streamLen, numOutputs, outputNum, 1);
  const unsigned lanes = layout.cksumSize / 2;
  GF16_ASSERT(lanes <= kMaxLanes && blockLen <= kMaxBlock);
  const size_t blocks = alignedSliceLen / blockLen;
  const bool withSum = mode != Gf16PackMode::Plain;
  uint16_t acc[kMaxLanes] = {};
  if (withSum) {
    loadChecksum(layout, cursor.block(blocks), acc, lanes);
    // Done once, at the first piece: folding all n blocks multiplies by x^n, which brings this
    // value back to the stored sum, and the folded data then cancels it.
    if (partOffset == 0) gf16_checksum_scale(acc, lanes, inverseBlockFactor(blocks));
  }

  char* out = static_cast<char*>(dst);
  alignas(64) char plain[kMaxBlock];
  size_t b = partOffset / blockLen;
  size_t done = 0;
  while (done + blockLen <= partLen) {
    const size_t run = std::min(cursor.chunkEnd(b) - b, (partLen - done) / blockLen);
    // One copy per run relies on the interleave of 1 given to the cursor.
    std::memcpy(out + done, cursor.block(b), run * blockLen);
    if (layout.toPlain) layout.toPlain(out + done, run * blockLen);
    if (withSum) foldRun(acc, lanes, out + done, run, blockLen);
    b += run;
    done += run * blockLen;
  }
  if (done < partLen) {
    // A partial last block counts as the bytes copied followed by zeros.
    const size_t bytes = partLen - done;
    loadBlock(layout, plain, cursor.block(b));
    std::memcpy(out + done, plain, bytes);
    // Bytes past the slice end are neither copied out nor allowed to affect the sum.
    std::memset(plain + bytes, 0, blockLen - bytes);
    if (withSum) foldRun(acc, lanes, plain, 1, blockLen);
  }
  if (!withSum) return 1;
  if (mode == Gf16PackMode::Partial && partOffset + partLen != sliceLen) {
    // This overwrites the checksum in src with the running value, so the check cannot be restarted
    // from offset 0 afterwards.
    storeChecksum(layout, cursor.block(blocks), acc, lanes);
    return 1;
  }
  for (unsigned l = 0; l < lanes; ++l)
    if (acc[l]) return 0;
  return 1;
}
