// Test-only additions for intrinsics that this SIMDe version does not offer.
// Each entry is written from the instruction's documented behaviour.
#ifndef PAR2_TESTS_EMU_SIMDE_SHIM_H
#define PAR2_TESTS_EMU_SIMDE_SHIM_H
#endif
