// Processor models that the kernel and hash choices treat specially, one
// list each, in the combined numbering of cpu_family and cpu_model.
#pragma once

// Family 6 (Intel).
bool cpu_intel_core2_model(unsigned model);         // Core 2 (65 nm)
bool cpu_intel_atom_model(unsigned model);          // Bonnell to Airmont small cores
bool cpu_intel_later_atom_model(unsigned model);    // Goldmont and later small cores
bool cpu_intel_nehalem_model(unsigned model);       // Nehalem and Westmere
bool cpu_intel_sandy_bridge_model(unsigned model);  // Sandy Bridge to Comet Lake: slow three-operand LEA
bool cpu_intel_ice_lake_model(unsigned model);      // Ice Lake and later big cores

// AMD models on which SSE code beats the scalar code and generated XOR code
// pays off for smaller regions.
bool cpu_amd_favours_sse(unsigned family, unsigned model);
// AMD families on which generated AVX2 XOR code beats the nibble shuffles.
bool cpu_amd_favours_xor_jit_avx2(unsigned family);
