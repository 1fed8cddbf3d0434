// For each generating method, two threads set up the method and multiply at
// the same time, each in its own code page with its own coefficients: both
// get the reference products. The first set-ups race to build the
// generator's process-wide tables.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "support/gf16_reference.h"
#include "xor_jit_sse2_support.h"

namespace {

using gf16test::AlignedBuffer;

// Three blocks of the AVX2 layout (16 planes of 32 bytes each), or 768 words, so converting the
// region needs no padding.
constexpr size_t kLen = 3 * 512;

// One generating method's entry points.
struct JitMember {
  const char* name;
  bool (*runs)();
  jittest::Scratch (*makeScratch)(int jitOpt);
  jittest::Page (*makePage)();
  void (*prepare)(void*, const void*, size_t);
  void (*mul)(const void*, void*, const void*, size_t, uint16_t, void*);
  void (*muladdPrefetch)(const void*, void*, const void*, size_t, uint16_t, void*, const void*);
};

bool hasAvx2() {
  return __builtin_cpu_supports("avx2");
}
bool always() {
  return true;
}

const JitMember kMembers[] = {
    {"AVX2", hasAvx2, jittest::makeScratch, jittest::makePage, gf16_xor_prepare_avx2, gf16_xor_jit_mul_avx2,
     gf16_xor_jit_muladd_prefetch_avx2},
    {"SSE2", always, jittest::makeSse2Scratch, jittest::makeSse2Page, gf16_xor_prepare_sse2, gf16_xor_jit_mul_sse2,
     gf16_xor_jit_muladd_prefetch_sse2},
};

// Body of one worker. Mismatches are counted in `failures`, and the test's own thread asserts on
// the total after joining.
void multiplyMany(const JitMember& m, unsigned seed, std::atomic<int>& ready, std::atomic<int>& failures) {
  ready++;
  // Spins until both workers have counted themselves in, so that their set-ups overlap. A lone
  // worker would spin forever.
  while (ready.load() < 2) {
  }
  // Seeds 1 and 2 select jitOpt 1 and 2, so the workers use different code-write options.
  const jittest::Scratch scratch = m.makeScratch(static_cast<int>(seed % 4));
  const jittest::Page page = m.makePage();
  if (!scratch || !page) {
    failures++;
    return;
  }
  std::mt19937 rng(seed);
  std::vector<uint16_t> words(kLen / 2), product(kLen / 2);
  for (auto& w : words) w = static_cast<uint16_t>(rng());
  AlignedBuffer src(kLen, 32), out(kLen, 32), expected(kLen, 32);
  m.prepare(src.get(), words.data(), kLen);
  for (int round = 0; round < 3000; ++round) {
    // The range is 1 to 65535; coefficient 0 is left out because it generates no code.
    const uint16_t coef = static_cast<uint16_t>(1 + rng() % 65535);
    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < words.size(); ++i) product[i] = ref(words[i]);
    // Converting the reference product lets the comparison stay in the bit-plane layout.
    m.prepare(expected.get(), product.data(), kLen);
    // Odd rounds overwrite whatever the previous round left in `out`. Even rounds add to it, so it
    // is zeroed first to make the sum equal the product.
    if (round % 2) {
      m.mul(scratch.get(), out.get(), src.get(), kLen, coef, page.get());
    } else {
      std::memset(out.get(), 0, kLen);
      m.muladdPrefetch(scratch.get(), out.get(), src.get(), kLen, coef, page.get(), src.get());
    }
    if (std::memcmp(out.get(), expected.get(), kLen) != 0) failures++;
  }
}

TEST(XorJitThreads, TwoWorkersGenerateAndRunAtOnce) {
  if (!cpu_rwx_memory_available()) GTEST_SKIP() << "no writable and executable memory";
  for (const JitMember& m : kMembers) {
    if (!m.runs()) continue;
    SCOPED_TRACE(m.name);
    // Fresh for each member: a `ready` left at 2 would let the first worker through without
    // waiting.
    std::atomic<int> ready{0}, failures{0};
    // std::thread copies its arguments, so the shared counters go in by reference; both joins come
    // before they leave scope.
    std::thread first(multiplyMany, std::cref(m), 1u, std::ref(ready), std::ref(failures));
    std::thread second(multiplyMany, std::cref(m), 2u, std::ref(ready), std::ref(failures));
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
  }
}

}  // namespace
