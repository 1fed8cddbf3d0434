// Test-only: maps the x86 intrinsics onto SIMDe so that kernels for
// instruction sets this machine lacks compile unchanged and run in software.
// Used only by the emulated test build (see cmake/Par2Layer.cmake).
#ifndef PAR2_TESTS_EMU_SIMDE_H
#define PAR2_TESTS_EMU_SIMDE_H
#include <simde/x86/avx512.h>
#include <simde/x86/gfni.h>
#include <simde/x86/clmul.h>
#include <simde/x86/xop.h>
#include "simde_shim.h"
#endif
