// The every-coefficient run the bit-plane kernels share: each coefficient
// 1..65535 over 1 to 4 blocks (the length cycling with the coefficient), with
// the reference products and sums laid out by the member's own converter, and
// the kernels' forms checked against them in the layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "support/gf16_reference.h"

namespace xortest {

// One coefficient's data, all in the member's layout, len bytes each.
struct CoefficientCase {
  uint16_t coef;
  size_t len;
  const uint8_t* src;       // the source words
  const uint8_t* base;      // what a multiply-add adds to
  const uint8_t* product;   // coef times the source
  const uint8_t* sum;       // base ^ product
  uint8_t* out;             // free for the check
  const uint8_t* prefetch;  // an area the prefetching forms may read ahead in
};

// The forms of one kernel; muladdPrefetch may be empty.
struct KernelForms {
  std::function<void(void*dst, const void*src, size_t len, uint16_t coef)> mul, muladd;
  std::function<void(void* dst, const void* src, size_t len, uint16_t coef, const void* prefetch)> muladdPrefetch;
};

// Out of place, in place, multiply-add and the prefetching multiply-add:
// empty when all four give the reference, else which did not.
inline std::string checkForms(const CoefficientCase& c, const KernelForms& k) {
  k.mul(c.out, c.src, c.len, c.coef);
  const bool ok = std::memcmp(c.out, c.product, c.len) == 0;
  std::memcpy(c.out, c.src, c.len);
  k.mul(c.out, c.out, c.len, c.coef);
  const bool inPlaceOk = std::memcmp(c.out, c.product, c.len) == 0;
  std::memcpy(c.out, c.base, c.len);
  k.muladd(c.out, c.src, c.len, c.coef);
  const bool addOk = std::memcmp(c.out, c.sum, c.len) == 0;
  bool pfOk = true;
  if (k.muladdPrefetch) {
    std::memcpy(c.out, c.base, c.len);
    k.muladdPrefetch(c.out, c.src, c.len, c.coef, c.prefetch);
    pfOk = std::memcmp(c.out, c.sum, c.len) == 0;
  }
  if (ok && inPlaceOk && addOk && pfOk) return std::string();
  return "mul " + std::to_string(ok) + " in place " + std::to_string(inPlaceOk) + " muladd " + std::to_string(addOk) +
         " prefetching " + std::to_string(pfOk);
}

class EveryCoefficient {
 public:
  // Lengths of the every-coefficient run cycle through 1..kCycleBlocks blocks.
  static constexpr size_t kCycleBlocks = 4;
  using Prepare = void (*)(void* dst, const void* src, size_t len);
  using Check = std::function<std::string(const CoefficientCase&)>;

  // Source and base words drawn from seed, for regions of up to maxBlocks
  // blocks; block and alignment of the member.
  EveryCoefficient(size_t block, size_t alignment, Prepare prepare, uint32_t seed, size_t maxBlocks = kCycleBlocks)
      : block_(block),
        maxBlocks_(maxBlocks),
        prepare_(prepare),
        words_(maxLen() / 2),
        base_(maxLen() / 2),
        product_(maxLen() / 2),
        sum_(maxLen() / 2),
        src_(maxLen(), alignment),
        baseLayout_(maxLen(), alignment),
        productLayout_(maxLen(), alignment),
        sumLayout_(maxLen(), alignment),
        out_(maxLen() + 1, alignment),
        prefetch_(maxLen(), alignment) {
    std::mt19937 rng(seed);
    for (auto& w : words_) w = static_cast<uint16_t>(rng());
    for (auto& w : base_) w = static_cast<uint16_t>(rng());
    prepare_(src_.get(), words_.data(), maxLen());
    prepare_(baseLayout_.get(), base_.data(), maxLen());
  }

  size_t maxLen() const { return maxBlocks_ * block_; }
  // The plain source words, for a check that lays them out another way.
  const std::vector<uint16_t>& words() const { return words_; }

  // check gets every coefficient in turn; the first failure it reports ends
  // the run and comes back with its coefficient and length.
  std::string run(const Check& check) {
    for (uint32_t c = 1; c < 65536; ++c) {
      const std::string failure = one(static_cast<uint16_t>(c), (1 + c % kCycleBlocks) * block_, check);
      if (!failure.empty()) return failure;
    }
    return std::string();
  }

  // The same for each given coefficient at each given length (bytes).
  std::string run(const std::vector<size_t>& lengths, const std::vector<uint16_t>& coefs, const Check& check) {
    for (size_t len : lengths)
      for (uint16_t coef : coefs) {
        const std::string failure = one(coef, len, check);
        if (!failure.empty()) return failure;
      }
    return std::string();
  }

 private:
  std::string one(uint16_t coef, size_t len, const Check& check) {
    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < len / 2; ++i) {
      product_[i] = ref(words_[i]);
      sum_[i] = static_cast<uint16_t>(product_[i] ^ base_[i]);
    }
    prepare_(productLayout_.get(), product_.data(), len);
    prepare_(sumLayout_.get(), sum_.data(), len);
    const CoefficientCase c{
        coef, len, src_.get(), baseLayout_.get(), productLayout_.get(), sumLayout_.get(), out_.get(), prefetch_.get()};
    const std::string failure = check(c);
    if (failure.empty()) return failure;
    return "coefficient " + std::to_string(coef) + ", " + std::to_string(len / block_) + " blocks: " + failure;
  }

  size_t block_, maxBlocks_;
  Prepare prepare_;
  std::vector<uint16_t> words_, base_, product_, sum_;
  gf16test::AlignedBuffer src_, baseLayout_, productLayout_, sumLayout_, out_, prefetch_;
};

}  // namespace xortest
