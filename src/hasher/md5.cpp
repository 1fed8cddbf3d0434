// MD5 block functions for the baseline processor, the shared finalisation
// and the streaming context.
#include "hasher/md5.h"

#include <cstring>

#include "hasher/md5_steps.h"

// Computes MD5 over data that arrives in pieces and over runs of zero bytes that need not exist in
// memory. MD5Single keeps an incomplete block in tail and hands whole blocks to _update or
// _updateZero; md5_final_block then adds the padding and bit length. The block functions share one
// state layout, four plain words, so the pointers may be switched between calls.
const uint32_t md5_initial_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

MD5BlockFunction MD5Single::_update = &MD5Single_update_Scalar;
MD5ZeroBlockFunction MD5Single::_updateZero = &MD5Single_updateZero_Scalar;
int MD5Single::method = 0;

void MD5Single_update_Scalar(uint32_t state[4], const void* data, uint64_t blocks) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
  for (; blocks; --blocks, p += 64) {
    // The values before the block are kept because MD5 adds them back after the 64 steps; the sums
    // then feed the next block.
    const uint32_t A0 = A, B0 = B, C0 = C, D0 = D;
#define STEP(fn, a, b, c, d, w, t, s) MD5_SCALAR_STEP(fn, a, b, c, d, md5_load32_fresh(p + 4 * (w)), t, s)
    MD5_FOR_EACH_STEP(STEP)
#undef STEP
    A += A0;
    B += B0;
    C += C0;
    D += D0;
  }
  state[0] = A;
  state[1] = B;
  state[2] = C;
  state[3] = D;
}

void MD5Single_updateZero_Scalar(uint32_t state[4], uint64_t blocks) {
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
  for (; blocks; --blocks) {
    const uint32_t A0 = A, B0 = B, C0 = C, D0 = D;
// Every message word of a zero block is 0, so the load is replaced by a constant and no data
// pointer is needed.
#define STEP(fn, a, b, c, d, w, t, s) MD5_SCALAR_STEP(fn, a, b, c, d, 0u, t, s)
    MD5_FOR_EACH_STEP(STEP)
#undef STEP
    A += A0;
    B += B0;
    C += C0;
    D += D0;
  }
  state[0] = A;
  state[1] = B;
  state[2] = C;
  state[3] = D;
}

void MD5Single_update_NoLEA(uint32_t state[4], const void* data, uint64_t blocks) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
  for (; blocks; --blocks, p += 64) {
    const uint32_t A0 = A, B0 = B, C0 = C, D0 = D;
// The braces form the load argument of NOLEA_STEP: they add the message word to a before the macro
// adds the constant.
#define STEP(fn, a, b, c, d, w, t, s)         \
  NOLEA_STEP(                                 \
      fn, a, b, c, d,                         \
      {                                       \
        uint32_t x = md5_load32(p + 4 * (w)); \
        NOLEA_ADD(a, x);                      \
      },                                      \
      t, s)
    MD5_FOR_EACH_STEP(STEP)
#undef STEP
    NOLEA_ADD(A, A0);
    NOLEA_ADD(B, B0);
    NOLEA_ADD(C, C0);
    NOLEA_ADD(D, D0);
  }
  state[0] = A;
  state[1] = B;
  state[2] = C;
  state[3] = D;
}

void MD5Single_updateZero_NoLEA(uint32_t state[4], uint64_t blocks) {
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
  for (; blocks; --blocks) {
    const uint32_t A0 = A, B0 = B, C0 = C, D0 = D;
// Adding a zero word changes nothing, so the load argument is an empty statement.
#define STEP(fn, a, b, c, d, w, t, s) NOLEA_STEP(fn, a, b, c, d, (void)0, t, s)
    MD5_FOR_EACH_STEP(STEP)
#undef STEP
    NOLEA_ADD(A, A0);
    NOLEA_ADD(B, B0);
    NOLEA_ADD(C, C0);
    NOLEA_ADD(D, D0);
  }
  state[0] = A;
  state[1] = B;
  state[2] = C;
  state[3] = D;
}

void md5_final_block(uint32_t state[4], const void* tail, uint64_t length, uint64_t zeroPad) {
  // Finishing uses the scalar compression whatever the selection, so that it
  // is safe to call from every member.
  uint8_t block[64];
  // For length 100 and zeroPad 100, r is 36 and the first 28 zeros complete the block. Of the
  // remaining 72, 64 form one zero block and 8 stay, so total is 200, q is 8 and bits is 1600.
  const unsigned r = static_cast<unsigned>(length % 64);
  if (r) std::memcpy(block, tail, r);  // no tail bytes: the pointer may be null
  std::memset(block + r, 0, 64 - r);
  const uint64_t total = length + zeroPad;
  if (zeroPad >= 64 - r) {
    MD5Single_update_Scalar(state, block, 1);
    const uint64_t remaining = zeroPad - (64 - r);
    MD5Single_updateZero_Scalar(state, remaining / 64);
    std::memset(block, 0, 64);
  }
  const unsigned q = static_cast<unsigned>(total % 64);
  block[q] = 0x80;
  // Wraps modulo 2^64, which is how MD5 defines its length field.
  const uint64_t bits = total * 8;
  // The length field takes bytes 56 to 63. With q at 55 the 0x80 byte still fits before it; from
  // 56 on, the length needs a block of its own.
  if (q > 55) {
    MD5Single_update_Scalar(state, block, 1);
    std::memset(block, 0, 56);
  }
  std::memcpy(block + 56, &bits, 8);
  MD5Single_update_Scalar(state, block, 1);
}

void MD5Single::reset() {
  std::memcpy(state, md5_initial_state, sizeof(state));
  length = 0;
}

void MD5Single::update(const void* data, uint64_t len) {
  if (len == 0) return;  // also accepts a null pointer with no bytes
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const unsigned used = static_cast<unsigned>(length % 64);
  // Must follow the computation of used, which depends on the old length.
  length += len;
  if (used != 0) {
    const unsigned free = 64 - used;
    if (len < free) {
      std::memcpy(tail + used, p, len);
      return;
    }
    std::memcpy(tail + used, p, free);
    _update(state, tail, 1);
    p += free;
    len -= free;
  }
  // May pass zero blocks, which leaves the state as it is. After 60 bytes, an update of 80 fills
  // the tail with 4, compresses one block from the input and keeps 12, matching 140 mod 64.
  _update(state, p, len / 64);
  std::memcpy(tail, p + (len & ~uint64_t(63)), len % 64);
}

void MD5Single::updateZero(uint64_t count) {
  const unsigned used = static_cast<unsigned>(length % 64);
  length += count;
  if (used != 0) {
    const unsigned free = 64 - used;
    if (count < free) {
      std::memset(tail + used, 0, count);
      return;
    }
    std::memset(tail + used, 0, free);
    // This block may begin with real data, so it goes through _update; only the whole zero blocks
    // after it can use _updateZero.
    _update(state, tail, 1);
    count -= free;
  }
  _updateZero(state, count / 64);
  std::memset(tail, 0, count % 64);
}

void MD5Single::end(void* digest) {
  // The pad is 0 because zeros from updateZero are already counted in length and present in tail.
  md5_final_block(state, tail, length, 0);
  std::memcpy(digest, state, 16);
}
