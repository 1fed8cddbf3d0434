// Test-only stand-in for <emmintrin.h>: see par2_simde.h.
#pragma once
#include "par2_simde.h"
