// The fold finish on a stored fold state (64 bytes, 16-byte aligned), shared
// by the streaming hashers with carry-less CRC. Needs PCLMULQDQ, SSSE3 and
// SSE4.1. The state is consumed: re-initialise it before its next use.
#pragma once
#include <cstdint>

uint32_t crc32_clmulFinish(void* foldState, const void* rest, int64_t restLength);
