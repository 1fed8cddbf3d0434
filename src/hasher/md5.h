// MD5 (RFC 1321): block functions per instruction set, the shared
// finalisation and the streaming context MD5Single.
#pragma once
#include <cstdint>
#include "hasher/md5_hash.h"

// Compresses `blocks` 64-byte blocks at `data` (any alignment) into `state`.
typedef void (*MD5BlockFunction)(uint32_t state[4], const void* data, uint64_t blocks);
// Compresses `blocks` blocks of 64 zero bytes into `state`; reads no memory.
typedef void (*MD5ZeroBlockFunction)(uint32_t state[4], uint64_t blocks);

void MD5Single_update_Scalar(uint32_t state[4], const void* data, uint64_t blocks);
void MD5Single_updateZero_Scalar(uint32_t state[4], uint64_t blocks);
void MD5Single_update_NoLEA(uint32_t state[4], const void* data, uint64_t blocks);
void MD5Single_updateZero_NoLEA(uint32_t state[4], uint64_t blocks);
// Need BMI1 and AVX.
void MD5Single_update_BMI1(uint32_t state[4], const void* data, uint64_t blocks);
void MD5Single_updateZero_BMI1(uint32_t state[4], uint64_t blocks);
// Need AVX-512F and VL.
void MD5Single_update_AVX512(uint32_t state[4], const void* data, uint64_t blocks);
void MD5Single_updateZero_AVX512(uint32_t state[4], uint64_t blocks);

extern const uint32_t md5_initial_state[4];

// Finishes `state` in place into the digest of `length + zeroPad` bytes:
// `length` bytes were given, of which the last (length mod 64) have not been
// compressed and lie at `tail` (only those are read); `zeroPad` zero bytes
// follow them without existing in memory.
void md5_final_block(uint32_t state[4], const void* tail, uint64_t length, uint64_t zeroPad);

// Streaming MD5. Copying a context forks the hash: finishing the copy leaves
// the original running.
class MD5Single {
 public:
  MD5Single() { reset(); }
  void reset();
  void update(const void* data, uint64_t length);
  // Appends `count` zero bytes without reading any input memory.
  void updateZero(uint64_t count);
  // Writes the digest. The context is not reset: its state then holds the
  // digest and it must not be updated again.
  void end(void* digest);
  void end(MD5Hash& digest) { end(digest.hash); }

  uint8_t tail[64];  // first (length mod 64) bytes: the incomplete block
  uint32_t state[4];
  uint64_t length;

  // Block functions used by every context; chosen by setup_hasher. They start
  // at the scalar members so that MD5Single works before any set-up.
  static MD5BlockFunction _update;
  static MD5ZeroBlockFunction _updateZero;
  static int method;  // MD5CRCMethods value of the block functions in use
};
