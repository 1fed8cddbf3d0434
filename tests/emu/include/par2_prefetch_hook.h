// Test-only: in the emulated build a prefetch hint names its address to an
// observer that a test may install, so that tests can check which lines a
// kernel asks for. The hint itself does nothing there.
#ifndef PAR2_TESTS_EMU_PREFETCH_HOOK_H
#define PAR2_TESTS_EMU_PREFETCH_HOOK_H
#ifdef __cplusplus
inline void (*par2_prefetch_observer)(const void* address) = nullptr;
#endif
#endif
