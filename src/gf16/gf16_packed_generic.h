// The packed input and output buffers and their processing checksum, for any
// block length, checksum width and interleave. The portable methods use these
// directly; the vector families implement the same contract in their layouts.
#pragma once

#include <cstddef>
#include <cstdint>

struct Gf16PackedLayout {
  size_t blockLen;      // the method's stride
  unsigned cksumSize;   // checksum width in bytes (lanes = cksumSize / 2)
  unsigned interleave;  // inputs per interleave group of the packed input buffer
  // Convert whole blocks (len a multiple of blockLen) between plain words and
  // the buffer's layout, in place; null for plain words.
  void (*toLayout)(void* block, size_t blockLen);
  void (*toPlain)(void* block, size_t blockLen);
};

enum class Gf16PackMode { Plain, Checksum, Partial };

// Writes input inputNum (or, for Partial, the part [partOffset, partOffset +
// partLen) of it, src pointing at the part) into the packed input buffer dst.
void gf16_prepare_packed(const Gf16PackedLayout& layout, Gf16PackMode mode, void* dst, const void* src, size_t srcLen,
                         size_t sliceLen, unsigned inputPackSize, unsigned inputNum, size_t chunkLen, size_t partOffset,
                         size_t partLen);

// Copies output outputNum (or a part of it) out of the packed output buffer
// src. Returns 1 when the processing checksum holds (Checksum, and the Partial
// call that ends the slice), 0 when it does not; 1 otherwise.
int gf16_finish_packed(const Gf16PackedLayout& layout, Gf16PackMode mode, void* dst, void* src, size_t sliceLen,
                       unsigned numOutputs, unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);

// Checksum helpers on K-lane vectors (K <= 32).
void gf16_checksum_fold(uint16_t* lanes, unsigned laneCount, const void* block, size_t blockLen);
void gf16_checksum_scale(uint16_t* lanes, unsigned laneCount, uint16_t factor);
