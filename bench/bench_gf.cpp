// GF(2^16) multiply-add throughput, single thread: every multiply method this
// processor runs, for one input into one output and for 16 inputs into one
// output (the packed form of the CPU back end), at 64 KiB and 1 MiB per
// region. gf-complete's region multiply-add with the same polynomial is the
// comparison row. Beside them the point-multiply kernels the processor runs
// and the checksummed-copy members. Bytes per second count input bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16mul.h"
#include "gf16/pmul/gf16pmul.h"
#include "gf16/gfmat_coeff.h"

#ifdef HAVE_GF_COMPLETE
extern "C" {
#include <gf_complete.h>
}
#endif

namespace {

// Measures Galois16Mul methods, point-multiply kernels and checksummed copies on seeded data, with
// a benchmark body for each kind of operation. registerAll initializes the coefficient tables,
// collects the methods, drops those whose object reports another id, and registers the rows; it
// runs as the initializer of a namespace-scope constant, before main. Each method benchmark builds
// its own Galois16Mul and takes the alignment or stride from it, because the memory layout depends
// on the method. Conversion to that layout precedes the timed loop except in BM_PackUnpack, where
// it is part of the work being timed.
constexpr unsigned kMultiInputs = 16;

struct Aligned {
  Aligned(size_t len, size_t alignment) {
    // posix_memalign accepts powers of two that are multiples of the pointer size, so small
    // alignments are raised: 16 becomes 64, while 128 stays.
    if (posix_memalign(&ptr, alignment < 64 ? 64 : alignment, len)) std::abort();
    std::mt19937 rng(static_cast<uint32_t>(len));
    uint8_t* bytes = static_cast<uint8_t*>(ptr);
    for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(rng());
  }
  ~Aligned() { std::free(ptr); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  uint8_t* get() const { return static_cast<uint8_t*>(ptr); }
  void* ptr = nullptr;
};

// The remainder lies in 0 to 65532, so coefficients run from 2 to 65534 and avoid the trivial
// factors 0 and 1. The fixed seed gives each caller the same sequence: the single coefficient of
// BM_MulAdd equals the first of the 16 in BM_MulAddMulti.
std::vector<uint16_t> coefficients(unsigned count) {
  std::mt19937 rng(42);
  std::vector<uint16_t> coefs(count);
  for (auto& c : coefs) c = static_cast<uint16_t>(2 + rng() % 65533);
  return coefs;
}

void BM_MulAdd(benchmark::State& state, Galois16Methods method) {
  Galois16Mul gf(method);
  const size_t len = static_cast<size_t>(state.range(0));
  Aligned src(len, gf.info().alignment), dst(len, gf.info().alignment);
  // The source is converted in place to the form this method multiplies in. dst is left as raw
  // random bytes, since its value is not examined.
  gf.prepare(src.get(), src.get(), len);
  void* mut = gf.mutScratch_alloc();
  const uint16_t coef = coefficients(1)[0];
  for (auto _ : state) {
    gf.mul_add(dst.get(), src.get(), len, coef, mut);
    benchmark::ClobberMemory();
  }
  // Scratch memory goes back to the object that allocated it, while gf is still alive.
  gf.mutScratch_free(mut);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_MulAddMulti(benchmark::State& state, Galois16Methods method) {
  Galois16Mul gf(method);
  const size_t len = static_cast<size_t>(state.range(0));
  const size_t alignment = gf.info().alignment;
  Aligned plain(len, alignment), packed(len * kMultiInputs, alignment), dst(len, alignment);
  // Each of the 16 places receives the same plain data, with i selecting the place; the
  // coefficients are what differ between the inputs.
  for (unsigned i = 0; i < kMultiInputs; ++i)
    gf.prepare_packed(packed.get(), plain.get(), len, len, kMultiInputs, i, len);
  void* mut = gf.mutScratch_alloc();
  const std::vector<uint16_t> coefs = coefficients(kMultiInputs);
  for (auto _ : state) {
    gf.mul_add_multi_packpf(kMultiInputs, kMultiInputs, dst.get(), packed.get(), len, coefs.data(), mut, nullptr,
                            dst.get());
    benchmark::ClobberMemory();
  }
  gf.mutScratch_free(mut);
  // One call consumes all 16 inputs, so at 64 KiB an iteration counts 65536 * 16 = 1048576 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len * kMultiInputs));
}

// Packing one input with its checksum and unpacking one output with its
// check, the transfer thread's share of every slice.
void BM_PackUnpack(benchmark::State& state, Galois16Methods method) {
  Galois16Mul gf(method);
  const size_t len = static_cast<size_t>(state.range(0));
  const size_t stride = gf.info().stride;
  // The packed buffer is one stride longer than the plain data, which leaves room for the
  // checksum; the pack and unpack calls are both given this same len + stride.
  Aligned plain(len, 64), packed(len + stride, gf.info().alignment), out(len, 64);
  for (auto _ : state) {
    gf.prepare_packed_cksum(packed.get(), plain.get(), len, len, 1, 0, len + stride);
    // The result goes through DoNotOptimize so that the compiler cannot treat the check as unused.
    benchmark::DoNotOptimize(gf.finish_packed_cksum(out.get(), packed.get(), len, 1, 0, len + stride));
    benchmark::ClobberMemory();
  }
  // A round trip counts len once here, unlike BM_CksumCopy, which counts both directions.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

#ifdef HAVE_GF_COMPLETE
// Keeps the library's field object for the length of one benchmark: the constructor sets it up or
// aborts, and the destructor releases it.
struct GfComplete {
  GfComplete() {
    if (!gf_init_hard(&gf, 16, GF_MULT_DEFAULT, GF_REGION_DEFAULT, GF_DIVIDE_DEFAULT, 0x1100B, 0, 0, nullptr,
                      nullptr)) {
      std::fprintf(stderr, "gf-complete: gf_init_hard failed\n");
      std::abort();
    }
    // Same field: x^15 * x = x^16 = 0x100B.
    if (gf.multiply.w32(&gf, 0x8000, 2) != 0x100B) std::abort();
  }
  ~GfComplete() { gf_free(&gf, 0); }
  gf_t gf;
};

void BM_GfCompleteMulAdd(benchmark::State& state) {
  GfComplete g;
  const size_t len = static_cast<size_t>(state.range(0));
  Aligned src(len, 64), dst(len, 64);
  const uint16_t coef = coefficients(1)[0];
  for (auto _ : state) {
    // The data stays in its plain form, with no prepare step. The final 1 makes the library XOR
    // the product into dst; 0 would overwrite it.
    g.gf.multiply_region.w32(&g.gf, src.get(), dst.get(), coef, static_cast<int>(len), 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_GfCompleteMulAddMulti(benchmark::State& state) {
  GfComplete g;
  const size_t len = static_cast<size_t>(state.range(0));
  Aligned src(len * kMultiInputs, 64), dst(len, 64);
  const std::vector<uint16_t> coefs = coefficients(kMultiInputs);
  for (auto _ : state) {
    // Sixteen separate calls pass over dst one after another, where BM_MulAddMulti hands all the
    // inputs to a single call.
    for (unsigned i = 0; i < kMultiInputs; ++i)
      g.gf.multiply_region.w32(&g.gf, src.get() + i * len, dst.get(), coefs[i], static_cast<int>(len), 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len * kMultiInputs));
}
#endif

// Both operands are filled from the same seed, their length, so a and b hold equal bytes. The rate
// counts the length of one operand, not the two that are read.
void BM_PointMul(benchmark::State& state, Gf16PointMulFunc kernel) {
  const size_t len = static_cast<size_t>(state.range(0));
  Aligned a(len, 64), b(len, 64), out(len, 64);
  for (auto _ : state) {
    kernel(out.get(), a.get(), b.get(), len);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_CksumCopy(benchmark::State& state, void (*copy)(void*, const void*, size_t, size_t),
                  int (*check)(void*, const void*, size_t)) {
  const size_t len = static_cast<size_t>(state.range(0));
  // The slot has 64 bytes beyond the slice as room for the checksum.
  Aligned src(len, 64), slot(len + 64, 64), back(len, 64);
  for (auto _ : state) {
    copy(slot.get(), src.get(), len - 7, len);  // a slice with a short tail
    benchmark::DoNotOptimize(check(back.get(), slot.get(), len));
    benchmark::ClobberMemory();
  }
  // Each iteration moves the slice into the slot and back, hence twice len: 2097152 bytes at the
  // registered size of 1 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len * 2));
}

void registerPointMulAndChecksum() {
  // The table below copies the kernels and their availability flags by value, so set-up has to
  // come first for anything it sets to reach the rows.
  setup_pmul();
  const struct {
    const char* name;
    Gf16PointMulFunc kernel;
    int available;
  } pointMul[] = {{"PCLMUL", gf16pmul_sse, gf16pmul_available_sse},
                  {"AVX2", gf16pmul_avx2, gf16pmul_available_avx2},
                  {"VPCLMUL", gf16pmul_vpclmul, gf16pmul_available_vpclmul},
                  {"VPCLMUL+GFNI", gf16pmul_vpclgfni, gf16pmul_available_vpclgfni}};
  for (const auto& k : pointMul)
    if (k.available)
      benchmark::RegisterBenchmark((std::string("PointMul/") + k.name).c_str(), BM_PointMul, k.kernel)->Arg(1 << 20);
  // The avx512 pair needs both the byte-and-word and the vector-length extensions, so its flag
  // tests the two together.
  const struct {
    const char* name;
    void (*copy)(void*, const void*, size_t, size_t);
    int (*check)(void*, const void*, size_t);
    bool runs;
  } cksum[] = {
      {"generic", gf16_cksum_copy_generic, gf16_cksum_copy_check_generic, true},
      {"sse2", gf16_cksum_copy_sse2, gf16_cksum_copy_check_sse2, true},
      {"avx2", gf16_cksum_copy_avx2, gf16_cksum_copy_check_avx2, __builtin_cpu_supports("avx2") != 0},
      {"avx512", gf16_cksum_copy_avx512, gf16_cksum_copy_check_avx512,
       __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")},
  };
  for (const auto& m : cksum)
    if (m.runs)
      benchmark::RegisterBenchmark((std::string("CksumCopy/") + m.name).c_str(), BM_CksumCopy, m.copy, m.check)
          ->Arg(1 << 20);
}

// Makes a row name without spaces or parentheses: a text such as "Shuffle (AVX2)" with the form
// "MulAdd" becomes "MulAdd/Shuffle_.AVX2.". Parentheses are special in the regular expressions of
// --benchmark_filter, whereas a dot there also matches itself, so the name can be pasted as a
// filter.
std::string label(const char* form, Galois16Methods method) {
  std::string name = Galois16MethodsText[method];
  for (char& c : name)
    if (c == ' ' || c == '(' || c == ')') c = c == ' ' ? '_' : '.';
  return std::string(form) + "/" + name;
}

bool registerAll() {
  // The checksum kernels raise x to powers through the coefficient tables.
  if (!gfmat_init()) std::abort();
  std::vector<Galois16Methods> methods = Galois16Mul::availableMethods(true);
  // The lookup methods run on every x86-64. The two-plane shuffle methods are
  // never the automatic choice and need not be listed; their set-up refuses a
  // processor that cannot run them (skipped below).
  for (Galois16Methods portable :
       {GF16_LOOKUP, GF16_LOOKUP_SSE2, GF16_LOOKUP3, GF16_SHUFFLE2X_AVX2, GF16_SHUFFLE2X_AVX512}) {
    // Appending a method that is already listed would register its rows twice under the same name.
    bool listed = false;
    for (Galois16Methods m : methods) listed |= m == portable;
    if (!listed) methods.push_back(portable);
  }
  for (Galois16Methods method : methods) {
    // Constructing the object shows which method it really uses. Without this test, another
    // method's speed would appear under the requested method's name.
    if (Galois16Mul(method).info().id != method) continue;  // not built in
    benchmark::RegisterBenchmark(label("MulAdd", method).c_str(), BM_MulAdd, method)->Arg(65536)->Arg(1 << 20);
    benchmark::RegisterBenchmark(label("MulAdd16", method).c_str(), BM_MulAddMulti, method)->Arg(65536)->Arg(1 << 20);
    benchmark::RegisterBenchmark(label("PackUnpack", method).c_str(), BM_PackUnpack, method)->Arg(1 << 20);
  }
  registerPointMulAndChecksum();
#ifdef HAVE_GF_COMPLETE
  benchmark::RegisterBenchmark("MulAdd/gf-complete", BM_GfCompleteMulAdd)->Arg(65536)->Arg(1 << 20);
  benchmark::RegisterBenchmark("MulAdd16/gf-complete", BM_GfCompleteMulAddMulti)->Arg(65536)->Arg(1 << 20);
#endif
  return true;
}

const bool registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
