// The 64 MD5 steps (RFC 1321) as a macro list, expanded by each member with
// its own step code. Private to the hasher layer; only macros and static
// inline functions, so per-processor files can include it safely.
#pragma once
#include <cstdint>
#include <cstring>

// MD5_FOR_EACH_STEP(STEP) expands STEP(fn, a, b, c, d, word, constant, shift)
// for the 64 steps in order; a..d are the tokens A, B, C, D.
#define MD5_FOR_EACH_STEP(STEP)                                                                                        \
  STEP(F, A, B, C, D, 0, 0xd76aa478, 7)                                                                                \
  STEP(F, D, A, B, C, 1, 0xe8c7b756, 12) STEP(F, C, D, A, B, 2, 0x242070db, 17) STEP(F, B, C, D, A, 3, 0xc1bdceee, 22) \
      STEP(F, A, B, C, D, 4, 0xf57c0faf, 7) STEP(F, D, A, B, C, 5, 0x4787c62a, 12) STEP(                               \
          F, C, D, A, B, 6, 0xa8304613, 17) STEP(F, B, C, D, A, 7, 0xfd469501, 22)                                     \
          STEP(F, A, B, C, D, 8, 0x698098d8, 7) STEP(F, D, A, B, C, 9, 0x8b44f7af, 12) STEP(                           \
              F, C, D, A, B, 10, 0xffff5bb1, 17) STEP(F, B, C, D, A, 11, 0x895cd7be, 22)                               \
              STEP(F, A, B, C, D, 12, 0x6b901122, 7) STEP(F, D, A, B, C, 13, 0xfd987193, 12)                           \
                  STEP(F, C, D, A, B, 14, 0xa679438e, 17) STEP(F, B, C, D, A, 15, 0x49b40821, 22)                      \
                      STEP(G, A, B, C, D, 1, 0xf61e2562, 5) STEP(G, D, A, B, C, 6, 0xc040b340,                         \
                                                                 9) STEP(G, C, D, A, B, 11, 0x265e5a51, 14)            \
                          STEP(G, B, C, D, A, 0, 0xe9b6c7aa, 20) STEP(G, A, B, C, D, 5, 0xd62f105d, 5) STEP(           \
                              G, D, A,                                                                                 \
                              B, C, 10, 0x02441453, 9) STEP(G, C, D, A, B, 15, 0xd8a1e681, 14)                         \
                              STEP(G, B, C, D, A, 4, 0xe7d3fbc8, 20) STEP(G, A, B, C, D, 9, 0x21e1cde6, 5) STEP(       \
                                  G, D, A,                                                                             \
                                  B, C, 14, 0xc33707d6,                                                                \
                                  9) STEP(G, C, D, A, B, 3, 0xf4d50d87, 14)                                            \
                                  STEP(G, B, C, D, A, 8, 0x455a14ed, 20) STEP(G, A, B, C, D, 13, 0xa9e3e905, 5) STEP(  \
                                      G, D, A,                                                                         \
                                      B, C,                                                                            \
                                      2, 0xfcefa3f8, 9) STEP(G, C, D, A, B, 7, 0x676f02d9, 14)                         \
                                      STEP(G, B, C, D, A, 12, 0x8d2a4c8a,                                              \
                                           20) STEP(H, A, B, C, D, 5, 0xfffa3942,                                      \
                                                    4) STEP(H, D, A, B, C, 8, 0x8771f681,                              \
                                                            11) STEP(H, C, D, A, B, 11, 0x6d9d6122, 16)                \
                                          STEP(H, B, C, D, A, 14, 0xfde5380c,                                          \
                                               23) STEP(H, A, B, C, D, 1, 0xa4beea44,                                  \
                                                        4) STEP(H, D, A, B, C, 4, 0x4bdecfa9,                          \
                                                                11) STEP(H, C, D, A, B, 7, 0xf6bb4b60, 16)             \
                                              STEP(H, B, C, D, A, 10, 0xbebfbc70,                                      \
                                                   23) STEP(H, A, B, C, D, 13, 0x289b7ec6,                             \
                                                            4) STEP(H, D, A, B, C, 0, 0xeaa127fa,                      \
                                                                    11) STEP(H, C, D, A, B, 3, 0xd4ef3085, 16)         \
                                                  STEP(H, B, C, D, A, 6, 0x04881d05,                                   \
                                                       23) STEP(H, A, B, C, D, 9, 0xd9d4d039,                          \
                                                                4) STEP(H, D, A, B, C, 12, 0xe6db99e5,                 \
                                                                        11) STEP(H, C, D, A, B, 15, 0x1fa27cf8, 16)    \
                                                      STEP(H, B, C, D, A, 2, 0xc4ac5665,                               \
                                                           23) STEP(I, A, B, C, D, 0, 0xf4292244,                      \
                                                                    6) STEP(I, D, A, B, C, 7, 0x432aff97, 10)          \
                                                          STEP(I, C, D, A, B, 14, 0xab9423a7,                          \
                                                               15) STEP(I, B, C, D, A, 5, 0xfc93a039,                  \
                                                                        21) STEP(I, A, B, C, D, 12, 0x655b59c3, 6)     \
                                                              STEP(I, D, A, B, C, 3, 0x8f0ccc92,                       \
                                                                   10) STEP(I, C, D, A, B, 10, 0xffeff47d,             \
                                                                            15) STEP(I, B, C, D, A, 1, 0x85845dd1, 21) \
                                                                  STEP(I, A, B, C, D, 8, 0x6fa87e4f,                   \
                                                                       6) STEP(I, D, A, B, C, 15, 0xfe2ce6e0, 10)      \
                                                                      STEP(I, C, D, A, B, 6, 0xa3014314,               \
                                                                           15) STEP(I, B, C, D, A, 13, 0x4e0811a1, 21) \
                                                                          STEP(I, A, B, C, D, 4, 0xf7537e82, 6)        \
                                                                              STEP(I, D, A, B, C, 11, 0xbd3af235, 10)  \
                                                                                  STEP(I, C, D, A, B, 2, 0x2ad7d2bb,   \
                                                                                       15) STEP(I, B, C, D, A, 9,      \
                                                                                                0xeb86d391, 21)

#define MD5_ROTL32(x, s) (((x) << (s)) | ((x) >> (32 - (s))))

// Scalar step functions. G's two terms share no bit, so they may be added
// into the sum instead of ORed.
#define MD5_FN_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_FN_G(b, c, d) (((d) & (b)) + (~(d) & (c)))
#define MD5_FN_H(b, c, d) ((b) ^ ((c) ^ (d)))
#define MD5_FN_I(b, c, d) ((c) ^ ((b) | ~(d)))

// Each step splits its sum into what is known before b (message word,
// constant and, for G, the term without b) and what needs b. The empty asm
// keeps the compiler from reassociating the early part onto the critical path
// through b.
#define MD5_EARLY_F(b, c, d) 0u
#define MD5_EARLY_G(b, c, d) (~(d) & (c))
#define MD5_EARLY_H(b, c, d) 0u
#define MD5_EARLY_I(b, c, d) 0u
#define MD5_LATE_F(b, c, d) MD5_FN_F(b, c, d)
#define MD5_LATE_G(b, c, d) ((d) & (b))
#define MD5_LATE_H(b, c, d) MD5_FN_H(b, c, d)
#define MD5_LATE_I(b, c, d) MD5_FN_I(b, c, d)

#define MD5_SCALAR_STEP(fn, a, b, c, d, x, t, s)      \
  a += (x) + (uint32_t)(t) + MD5_EARLY_##fn(b, c, d); \
  __asm__("" : "+r"(a));                              \
  a += MD5_LATE_##fn(b, c, d);                        \
  a = MD5_ROTL32(a, s) + b;

// On processors where a three-operand address computation is slow, every sum
// is a plain two-operand addition; the asm keeps the compiler from merging
// them back into LEA.
#define NOLEA_ADD(dst, src) __asm__("addl %1, %0" : "+r"(dst) : "g"(src))
#define NOLEA_ADDK(dst, k) __asm__("addl %1, %0" : "+r"(dst) : "i"(k))
#define NOLEA_STEP(fn, a, b, c, d, load, t, s) \
  load;                                        \
  NOLEA_ADDK(a, (int32_t)(t));                 \
  {                                            \
    uint32_t f = MD5_FN_##fn(b, c, d);         \
    NOLEA_ADD(a, f);                           \
  }                                            \
  a = MD5_ROTL32(a, s);                        \
  NOLEA_ADD(a, b);

static inline uint32_t md5_load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A message word loaded where it is used. Every word is used once per round;
// left to itself the compiler keeps all sixteen in registers and spills the
// chaining state instead, which costs more than reloading from the cache.
static inline uint32_t md5_load32_fresh(const uint8_t* p) {
  uint32_t v;
  __asm__ volatile("movl %1, %0" : "=r"(v) : "m"(*reinterpret_cast<const uint32_t*>(p)));
  return v;
}

// One compression of a 64-byte block with the scalar steps; inlined into the
// combined block functions.
static inline void md5_compress_scalar(uint32_t state[4], const uint8_t* p) {
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
#define MD5_STEPS_SCALAR_ONE(fn, a, b, c, d, w, t, s) \
  MD5_SCALAR_STEP(fn, a, b, c, d, md5_load32_fresh(p + 4 * (w)), t, s)
  MD5_FOR_EACH_STEP(MD5_STEPS_SCALAR_ONE)
#undef MD5_STEPS_SCALAR_ONE
  state[0] += A;
  state[1] += B;
  state[2] += C;
  state[3] += D;
}

static inline void md5_compress_nolea(uint32_t state[4], const uint8_t* p) {
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
#define MD5_STEPS_NOLEA_ONE(fn, a, b, c, d, w, t, s) \
  NOLEA_STEP(                                        \
      fn, a, b, c, d,                                \
      {                                              \
        uint32_t x = md5_load32(p + 4 * (w));        \
        NOLEA_ADD(a, x);                             \
      },                                             \
      t, s)
  MD5_FOR_EACH_STEP(MD5_STEPS_NOLEA_ONE)
#undef MD5_STEPS_NOLEA_ONE
  NOLEA_ADD(state[0], A);
  NOLEA_ADD(state[1], B);
  NOLEA_ADD(state[2], C);
  NOLEA_ADD(state[3], D);
}

// Two scalar chains interleaved operation by operation: the block chain
// (suffix 1) takes chunk B while the file chain (suffix 2) takes chunk F.
static inline void md5_compress2_scalar(uint32_t block[4], uint32_t file[4], const uint8_t* B, const uint8_t* F) {
  uint32_t A1 = block[0], B1 = block[1], C1 = block[2], D1 = block[3];
  uint32_t A2 = file[0], B2 = file[1], C2 = file[2], D2 = file[3];
#define MD5_STEPS_SCALAR_TWO(fn, a, b, c, d, w, t, s)                              \
  MD5_SCALAR_STEP(fn, a##1, b##1, c##1, d##1, md5_load32_fresh(B + 4 * (w)), t, s) \
  MD5_SCALAR_STEP(fn, a##2, b##2, c##2, d##2, md5_load32_fresh(F + 4 * (w)), t, s)
  MD5_FOR_EACH_STEP(MD5_STEPS_SCALAR_TWO)
#undef MD5_STEPS_SCALAR_TWO
  block[0] += A1;
  block[1] += B1;
  block[2] += C1;
  block[3] += D1;
  file[0] += A2;
  file[1] += B2;
  file[2] += C2;
  file[3] += D2;
}
