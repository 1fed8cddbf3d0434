// Test-only stand-in for <ammintrin.h>: see par2_simde.h.
#pragma once
#include "par2_simde.h"
