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

#include "../gf16/gf16_test_support.h"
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
  static constexpr size_t kMaxBlocks = 4;
  using Prepare = void (*)(void* dst, const void* src, size_t len);

  // Source and base words drawn from seed; block and alignment of the member.
  EveryCoefficient(size_t block, size_t alignment, Prepare prepare, uint32_t seed)
      : block_(block),
        prepare_(prepare),
        words_(maxLen() / 2),
        base_(maxLen() / 2),
        src_(maxLen(), alignment),
        baseLayout_(maxLen(), alignment),
        product_(maxLen(), alignment),
        sum_(maxLen(), alignment),
        out_(maxLen(), alignment),
        prefetch_(maxLen(), alignment) {
    std::mt19937 rng(seed);
    for (auto& w : words_) w = static_cast<uint16_t>(rng());
    for (auto& w : base_) w = static_cast<uint16_t>(rng());
    prepare_(src_.get(), words_.data(), maxLen());
    prepare_(baseLayout_.get(), base_.data(), maxLen());
  }

  size_t maxLen() const { return kMaxBlocks * block_; }
  // The plain source words, for a check that lays them out another way.
  const std::vector<uint16_t>& words() const { return words_; }

  // check gets every coefficient in turn; the first failure it reports ends
  // the run and comes back with its coefficient and length.
  std::string run(const std::function<std::string(const CoefficientCase&)>& check) {
    std::vector<uint16_t> product(words_.size()), sum(words_.size());
    for (uint32_t c = 1; c < 65536; ++c) {
      const uint16_t coef = static_cast<uint16_t>(c);
      const size_t len = (1 + c % kMaxBlocks) * block_;
      const gf16ref::Multiplier ref(coef);
      for (size_t i = 0; i < len / 2; ++i) {
        product[i] = ref(words_[i]);
        sum[i] = static_cast<uint16_t>(product[i] ^ base_[i]);
      }
      prepare_(product_.get(), product.data(), len);
      prepare_(sum_.get(), sum.data(), len);
      const CoefficientCase one{coef,           len,        src_.get(), baseLayout_.get(),
                                product_.get(), sum_.get(), out_.get(), prefetch_.get()};
      const std::string failure = check(one);
      if (!failure.empty())
        return "coefficient " + std::to_string(coef) + ", " + std::to_string(len / block_) + " blocks: " + failure;
    }
    return std::string();
  }

 private:
  size_t block_;
  Prepare prepare_;
  std::vector<uint16_t> words_, base_;
  gf16test::AlignedBuffer src_, baseLayout_, product_, sum_, out_, prefetch_;
};

}  // namespace xortest
