// Test-only: where the emulated kernels' prefetch hints go. A test sets the
// hook to record every hint (address and cache level); without a hook a hint
// does nothing, as on real hardware it changes no data.
#ifndef PAR2_TESTS_EMU_PREFETCH_HOOK_H
#define PAR2_TESTS_EMU_PREFETCH_HOOK_H

// Cache levels as the hints name them.
enum Par2PrefetchLevel { PAR2_PREFETCH_NTA = 0, PAR2_PREFETCH_T0 = 1, PAR2_PREFETCH_T1 = 2, PAR2_PREFETCH_T2 = 3 };

typedef void (*Par2PrefetchHook)(const void* address, int level);

#ifdef __cplusplus
inline Par2PrefetchHook par2_prefetch_hook = nullptr;
#endif

#endif
