// How many blocks hold a size.
#ifndef PAR2_COMMON_BLOCK_COUNT_H
#define PAR2_COMMON_BLOCK_COUNT_H

#include <cstdint>

// Blocks of blocksize bytes (not 0) that hold size bytes, the last one
// partly filled; computed without overflow.
inline uint64_t BlocksOf(uint64_t size, uint64_t blocksize) {
  return size / blocksize + (size % blocksize != 0 ? 1 : 0);
}

#endif
