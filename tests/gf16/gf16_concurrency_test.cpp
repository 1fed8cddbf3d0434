// One multiplier shared by several threads, each with its own output and
// mutable scratch, as the compute workers use it.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "gf16/gf16mul.h"
#include "gf16/gfmat_coeff.h"
#include "gf16_test_support.h"
#include "support/gf16_reference.h"

namespace {

// Lets four threads call one const multiplier at once, reading the same packed inputs while each
// writes to its own output through scratch it allocates and frees itself. The inputs are packed
// before the threads start and the results are unpacked after all have joined, so only the
// multiplication runs in parallel.
TEST(SharedMultiplier, ThreadsMultiplyIntoTheirOwnOutputs) {
  ASSERT_TRUE(gfmat_init());
  for (Galois16Methods method : {GF16_LOOKUP, GF16_LOOKUP_SSE2, GF16_LOOKUP3}) {
    const Galois16Mul gf(method);
    const size_t len = gf.info().stride * 64, inputs = 6;
    std::vector<uint16_t> plain(len / 2 * inputs);
    std::mt19937 rng(method);
    gf16test::fillRandom(plain.data(), plain.size() * 2, rng);
    // Each region is one stride longer than its data, to hold the checksum.
    gf16test::AlignedBuffer packed((len + gf.info().stride) * inputs, gf.info().alignment);
    for (unsigned i = 0; i < inputs; ++i)
      gf.prepare_packed_cksum(packed.get(), plain.data() + i * len / 2, len, len, inputs, i, len + gf.info().stride);

    constexpr int kThreads = 4;
    std::vector<gf16test::AlignedBuffer> outputs;
    for (int t = 0; t < kThreads; ++t) outputs.emplace_back(len + gf.info().stride, gf.info().alignment);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        void* mut = gf.mutScratch_alloc();
        // Coefficients 2 to 5, one value for each thread, so that outputs or scratch mixed up
        // between threads give a wrong product.
        std::vector<uint16_t> coefs(inputs, static_cast<uint16_t>(t + 2));
        // The number of rounds must be odd: addition is XOR, so an even number would cancel to
        // zero.
        for (int round = 0; round < 3; ++round)
          gf.mul_add_multi_packpf(inputs, inputs, outputs[t].get(), packed.get(), len + gf.info().stride, coefs.data(),
                                  mut, nullptr, outputs[t].get());
        gf.mutScratch_free(mut);
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      // Three identical additions leave one sum of products.
      std::vector<uint16_t> out(len / 2), expected(len / 2, 0);
      const gf16ref::Multiplier ref(static_cast<uint16_t>(t + 2));
      for (unsigned i = 0; i < inputs; ++i)
        for (size_t w = 0; w < expected.size(); ++w) expected[w] ^= ref(plain[i * len / 2 + w]);
      // The checksum was multiplied and added along with the data, so it still has to match the
      // finished sum.
      EXPECT_EQ(gf.finish_packed_cksum(out.data(), outputs[t].get(), len, 1, 0, len + gf.info().stride), 1);
      EXPECT_EQ(out, expected) << Galois16MethodsText[method] << " thread " << t;
    }
  }
}

}  // namespace
