// The read-only tables of the vector multi-buffer MD5 back ends, defined in
// common code. Their values are not visible where the steps are compiled, so
// every step takes its constant from memory (as a broadcast or a whole
// vector) instead of building it in registers.
#pragma once
#include <cstdint>

// T[1] to T[64] of RFC 1321, in step order.
extern const uint32_t md5multi_stepConstants[64];
// The same, each repeated in the four lanes of a 128-bit vector.
extern const uint32_t md5multi_stepVectors128[64][4];
