// Structure-aware mutation of a PAR 2.0 recovery file for libFuzzer. The
// input is cut into packets; one packet (or the packet order) is changed;
// then every packet's MD5 is recomputed and the set id is made that of the
// first main packet again, so that most mutations reach the packet loaders
// and the engines behind them instead of dying at the hash check. A small
// share of mutations is left raw (no repair of hashes) to keep the scanner
// itself under test.
#ifndef PAR2_FUZZ_PAR2_MUTATOR_H
#define PAR2_FUZZ_PAR2_MUTATOR_H

#include <cstddef>
#include <cstdint>

size_t MutateRecoverySet(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

#endif
