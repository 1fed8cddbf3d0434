// Structure-aware mutation of a PAR 1.0 recovery file for libFuzzer: header
// fields, file-list entries or raw bytes are changed, then the control hash
// (the MD5 of bytes 32 to the end) is recomputed so that the change reaches
// the header and list checks behind it. A small share of mutations keeps the
// old hash, so that the hash check itself stays under test.
#ifndef PAR2_FUZZ_PAR1_MUTATOR_H
#define PAR2_FUZZ_PAR1_MUTATOR_H

#include <cstddef>
#include <cstdint>

size_t MutatePar1File(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

#endif
