// Test-only stand-in for <x86intrin.h>: see par2_simde.h.
#pragma once
#include "par2_simde.h"
