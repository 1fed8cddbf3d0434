// Test-only stand-in for <pmmintrin.h>: see par2_simde.h.
#pragma once
#include "par2_simde.h"
