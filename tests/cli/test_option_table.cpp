// Option rows whose refusal has an effect beyond the message: a refused
// thread count leaves the count unset, not as an earlier option gave it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/commandline.h"

namespace {

TEST(OptionTable, RefusedThreadCountLeavesTheCountUnset) {
  const struct {
    std::vector<const char*> args;
    std::string err;
    uint32_t (CommandLine::*count)() const;
  } cases[] = {
      {{"par2", "c", "-t4", "-t0"}, "Invalid thread option: -t0\n", &CommandLine::GetNumThreads},
      {{"par2", "v", "-t4", "-tx"}, "Invalid thread option: -tx\n", &CommandLine::GetNumThreads},
      {{"par2", "r", "-T3", "-T"}, "Invalid file-thread option: -T\n", &CommandLine::GetFileThreads},
      {{"par2", "c", "-T3", "-T99999999999"},
       "Invalid file-thread option: -T99999999999\n",
       &CommandLine::GetFileThreads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::ostringstream out, err;
    CommandLine commandline(out, err);
    EXPECT_FALSE(commandline.ReadArgs(static_cast<int>(c.args.size()), c.args.data()));
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ((commandline.*c.count)(), 0u);
  }
}

}  // namespace
