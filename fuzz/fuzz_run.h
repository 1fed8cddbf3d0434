// One checked run of an engine: a fresh copy of the data files plus the
// fuzzed recovery file, the engine on one thread with its output discarded,
// then the checks that make a finding of anything a user would call damage.
#ifndef PAR2_FUZZ_FUZZ_RUN_H
#define PAR2_FUZZ_FUZZ_RUN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "fuzz_sandbox.h"

// Output of the engines goes here: formatted (so that code runs) and dropped.
class DiscardingStream : public std::ostream {
 public:
  DiscardingStream() : std::ostream(&buffer_) {}

 private:
  struct Buffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  } buffer_;
};

// The memory limit handed to the engines: enough for the small fixture.
constexpr uint64_t kFuzzMemoryLimit = 16u << 20;

// Lays out `dataFiles` and the input under `inputName` in the
// data folder, runs `engine` (which returns the tool's exit code) and
// checks that the code is a documented one and that nothing was written
// outside the data folder. Verification (repair false) must leave every file
// as it was; repair may add files and rename them, but every byte sequence a
// file held before must still be held by some file afterwards.
void RunChecked(const Sandbox& sandbox, std::vector<FixtureFile> dataFiles, const std::string& inputName,
                const uint8_t* data, size_t size, bool repair, const std::function<int()>& engine);

#endif
