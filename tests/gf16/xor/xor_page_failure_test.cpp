// Code pages that cannot be mapped: a compute thread of "Xor-Jit (AVX2)" or
// "Xor-Jit (SSE2)" never runs without its page. Some pages missing: the back end says so and
// goes on with the threads it could equip; none: it says so and takes a
// method without per-thread pages. The outputs are right either way. Pages
// are refused by standing in for mmap in this executable.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "gf16/xor/gf16_xor_avx512.h"
#include "processing/pipeline_harness.h"
#include "xor_jit_sse2_support.h"

namespace {
// Executable code-page mappings (4096 or 8192 bytes) still allowed; -1: no
// limit.
std::atomic<int> codePagesLeft{-1};
}  // namespace

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if ((prot & PROT_EXEC) && (length == kXorJitPageLength || length == kXorJit512PageLength)) {
    int left = codePagesLeft.load();
    while (left > 0 && !codePagesLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      errno = ENOMEM;
      return MAP_FAILED;
    }
  }
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

namespace {

struct CodePageLimit {
  explicit CodePageLimit(int pages) { codePagesLeft = pages; }
  ~CodePageLimit() { codePagesLeft = -1; }
};

// The generating methods this processor runs.
std::vector<Galois16Methods> jitMethods() {
  std::vector<Galois16Methods> methods = {GF16_XOR_JIT_SSE2};
  if (__builtin_cpu_supports("avx2")) methods.push_back(GF16_XOR_JIT_AVX2);
  return methods;
}

pipeline::PipelineSetup fourThreads(Galois16Methods method) {
  pipeline::PipelineSetup setup;
  setup.method = method;
  setup.inputCount = 21;
  setup.blockSize = 5000;
  setup.chunkSize = 2048;
  setup.threads = 4;
  setup.exponents = pipeline::consecutiveExponents(6, 0);
  return setup;
}

TEST(CodePageFailure, TheMakerReportsNullAndLeaksNothing) {
  SKIP_WITHOUT_SSE2_JIT();
  CodePageLimit none(0);
  EXPECT_EQ(gf16_xor_jit_init_mut_sse2(), nullptr);
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(gf16_xor_jit_init_mut_avx2(), nullptr);
  }
  EXPECT_EQ(gf16_xor_jit_init_mut_avx512(), nullptr);
}

// Runs four compute threads of method with `pages` code pages to map: the
// back end keeps `threads` of them, says `message`, and the outputs are
// still the reference's.
void expectRunWithPages(Galois16Methods method, int pages, int threads, const std::string& message, uint32_t seed) {
  SCOPED_TRACE(Galois16Mul::info(method).name);
  const pipeline::PipelineSetup setup = fourThreads(method);
  const pipeline::Blocks inputs = pipeline::randomBlocks(setup.inputCount, setup.blockSize, seed);
  pipeline::Blocks actual;
  std::string errors;
  {
    CodePageLimit limit(pages);
    pipeline::Pipeline pipe(setup);
    ASSERT_TRUE(pipe.start());
    EXPECT_EQ(pipe.cpus[0]->getNumThreads(), threads);
    EXPECT_TRUE(pipe.run(inputs, actual));
    errors = pipe.messages.str();
  }
  EXPECT_NE(errors.find(message), std::string::npos) << errors;
  EXPECT_EQ(pipeline::firstMismatch(actual, pipeline::referenceOutputs(setup, inputs)), -1);
}

TEST(CodePageFailure, ThreadsWithoutPagesAreDropped) {
  SKIP_WITHOUT_SSE2_JIT();
  // One page for the method's set-up trial, two for workers.
  for (Galois16Methods method : jitMethods())
    expectRunWithPages(method, 3, 2, "Could only prepare 2 of 4 compute threads", 31);
}

TEST(CodePageFailure, NoPageForAnyThreadTakesAnotherMethod) {
  SKIP_WITHOUT_SSE2_JIT();
  // The set-up trial's page only.
  for (Galois16Methods method : jitMethods())
    expectRunWithPages(method, 1, 4, "Could not prepare the multiply method for the compute threads; using another",
                       32);
}

// Without any page the method is not set up at all.
TEST(CodePageFailure, NoPageAtSetUpMeansAnotherMethod) {
  SKIP_WITHOUT_SSE2_JIT();
  CodePageLimit none(0);
  for (Galois16Methods method : jitMethods()) {
    Galois16Mul gf(method);
    EXPECT_NE(gf.info().id, method);
    EXPECT_FALSE(gf.mutScratch_needed());
  }
}

}  // namespace
