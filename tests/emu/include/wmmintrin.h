// Test-only stand-in for <wmmintrin.h>: see par2_simde.h.
#pragma once
#include "par2_simde.h"
