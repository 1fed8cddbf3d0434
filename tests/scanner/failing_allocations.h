// Lets a test make every small allocation of one thread fail: on a thread
// that has set failsmallallocations, requests below 1 MiB are refused.
// Larger buffers still come, so a helper gets its working memory and fails
// only at its bookkeeping. For a binary that links refusable_allocation.cpp.
#pragma once

#include <cstddef>

#include "support/refusable_allocation.h"

namespace scanner_test {
inline thread_local bool failsmallallocations = false;
}  // namespace scanner_test

bool RefuseAllocation(size_t size) {
  return scanner_test::failsmallallocations && size < (size_t(1) << 20);
}
bool RefuseNothrowAllocation(size_t size) {
  return RefuseAllocation(size);
}
