// Test-only stand-in for <immintrin.h>: see par2_simde.h.
#pragma once
#include "par2_simde.h"
