// CRC-32 by carry-less-multiply folding, 64 bytes per step.
#include "hasher/crc32_fold.h"
#include "hasher/crc32_clmul_finish.h"

// Folds whole 64-byte chunks into four registers, then reduces them with the 0 to 63 bytes left:
// 130 bytes take two steps and a 2-byte rest. The second function starts from a stored state.
uint32_t CRC32_Calc_ClMul(const void* data, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  __m128i f[4];
  crc_fold_init(f);
  for (; length >= 64; length -= 64, p += 64) crc_fold_step(f, p);
  return crc_fold_finish(f, p, static_cast<unsigned>(length));
}

uint32_t crc32_clmulFinish(void* foldState, const void* rest, int64_t restLength) {
  __m128i* stored = static_cast<__m128i*>(foldState);
  __m128i f[4] = {_mm_load_si128(stored), _mm_load_si128(stored + 1), _mm_load_si128(stored + 2),
                  _mm_load_si128(stored + 3)};
  const uint32_t crc = crc_fold_finish(f, static_cast<const uint8_t*>(rest), static_cast<unsigned>(restLength));
  // With a nonempty rest these registers have changed, so finishing again would count the rest
  // twice.
  for (int i = 0; i < 4; ++i) _mm_store_si128(stored + i, f[i]);
  return crc;
}
