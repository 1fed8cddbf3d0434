// The process-wide GF(2^16) power table, built before the first test of a
// binary: the packed converters' checksum factors for runs of zero blocks
// are read from it.
#pragma once

#include <gtest/gtest.h>

#include "gf16/gfmat_coeff.h"

namespace gf16test {

class PowerTableEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gfmat_init()); }
};

// Registers the environment; a test file that needs the table keeps the
// result in a namespace-scope constant, so registration runs at start-up.
inline const ::testing::Environment* requirePowerTable() {
  return ::testing::AddGlobalTestEnvironment(new PowerTableEnvironment);
}

}  // namespace gf16test
