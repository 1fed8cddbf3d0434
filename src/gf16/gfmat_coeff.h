// The PAR 2.0 coefficient tables: powers of the generator, the logarithm of
// every input's base constant, and the reciprocal of every non-zero element.
// Built once per process, before any worker thread exists, and read-only after.
#pragma once

#include <cstdint>

extern "C" {

// Reciprocal of every non-zero element (entry 0 unused); null until built.
extern uint16_t* gf16_recip;

// Builds the three tables unless they exist. False when memory for them could
// not be had (nothing is then left allocated and a later call tries again).
bool gfmat_init();
// Frees the tables; a later gfmat_init builds them again.
void gfmat_free();

// x^n for 0 <= n <= 65535 (65535 yields 1). Callers reduce exponents modulo
// 65535 first: the argument is not reduced.
uint16_t gf16_exp(uint32_t n);
// L(n): the (n+1)-th positive integer not divisible by 3, 5, 17 or 257; n < 32768.
uint16_t gfmat_input_log(unsigned inputNum);
// a*b folded modulo 65535 (65535 stands for a non-zero multiple).
uint16_t gfmat_coeff_log(unsigned logA, unsigned logB);
// x^(log*exponent mod 65535): the coefficient of an input for a recovery exponent.
uint16_t gfmat_coeff_from_log(unsigned log, unsigned exponent);
// gfmat_coeff_from_log(gfmat_input_log(inputNum), exponent).
uint16_t gfmat_coeff(unsigned inputNum, unsigned exponent);
}
