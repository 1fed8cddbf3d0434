// The replaceable allocation functions of a test binary that must make some
// allocations fail: every request goes to malloc and free, except that the
// throwing forms throw std::bad_alloc for a request the binary's
// RefuseAllocation(size) refuses, and the nothrow forms return null for one
// its RefuseNothrowAllocation(size) refuses. A binary that links
// refusable_allocation.cpp defines both functions.
#pragma once

#include <cstddef>

bool RefuseAllocation(size_t size);
bool RefuseNothrowAllocation(size_t size);
