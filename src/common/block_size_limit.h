// The largest block size the -s option takes.
#ifndef PAR2_COMMON_BLOCK_SIZE_LIMIT_H
#define PAR2_COMMON_BLOCK_SIZE_LIMIT_H

#include <cstdint>

// Its digits are read within a 32-bit bound, and 2^32 is the largest
// multiple of 4 that passes. A larger block comes only from -b, which never
// makes a block larger than the largest file (rounded up to a multiple of 4).
inline constexpr uint64_t kLargestBlockSizeOption = 4294967296;

#endif
