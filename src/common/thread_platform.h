// The operating-system side of worker threads: naming the calling thread and
// lowering its scheduling priority by one step.
#pragma once

// Names the calling thread (shortened to the 15 characters Linux keeps).
void thread_platform_set_name(const char* name);

// Under the default time-sharing policy, lowers the calling thread's priority
// by one step: one priority level when it is above the policy's minimum,
// otherwise (always so on Linux) one nice step, unless it is at the last.
// Failures are ignored.
void thread_platform_lower_priority();
