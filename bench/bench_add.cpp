// Multi-region add throughput, single thread: the plain add of 6 sources and
// the packed add of 12 inputs for every member this processor runs, at 16 KiB
// and 256 KiB per region, beside the portable add. gf-complete's region
// multiply-add by 1 (a plain XOR) over the same 6 sources is the comparison
// row. Bytes per second count input bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gf16/add/gf_add.h"
#include "gf16/gf16_kernels.h"
#include "gf16/gf_add_generic.h"

#ifdef HAVE_GF_COMPLETE
extern "C" {
#include <gf_complete.h>
}
#endif

namespace {

// Times region-add kernels over seeded pseudo-random data. Two tables pair each kernel with a row
// name and the instruction set it needs; registerAll leaves out the rows that runs() refuses and
// registers the rest with both sizes. This happens in the initializer of a namespace-scope
// constant, so the rows exist before main starts the library. Each benchmark body sets up its
// buffers ahead of the timed loop, and the destination carries over from one iteration to the
// next.
constexpr unsigned kPlainSources = 6;
constexpr unsigned kPackedInputs = 12;

struct Aligned {
  explicit Aligned(size_t len) {
    if (posix_memalign(&ptr, 64, len)) std::abort();
    // Seeding with the length makes the contents repeatable: two buffers of equal length hold the
    // same bytes.
    std::mt19937 rng(static_cast<uint32_t>(len));
    uint8_t* bytes = static_cast<uint8_t*>(ptr);
    for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(rng());
  }
  ~Aligned() { std::free(ptr); }
  // The destructor frees ptr, so a copy would free the same block twice.
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  uint8_t* get() const { return static_cast<uint8_t*>(ptr); }
  void* ptr = nullptr;
};

void BM_AddPlain(benchmark::State& state, Galois16AddMultiFunc add) {
  const size_t len = static_cast<size_t>(state.range(0));
  Aligned src(len * kPlainSources), dst(len);
  std::vector<const void*> sources;
  // The sources are consecutive slices of one allocation: at 16 KiB they start at 0, 16384, 32768
  // and so on up to 81920.
  for (unsigned k = 0; k < kPlainSources; ++k) sources.push_back(src.get() + k * len);
  for (auto _ : state) {
    add(kPlainSources, 0, dst.get(), sources.data(), len);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len * kPlainSources));
}

void BM_AddPacked(benchmark::State& state, Galois16AddPackPfFunc add) {
  const size_t len = static_cast<size_t>(state.range(0));
  // The last argument of the call points len bytes past the destination, so dst is twice len to
  // keep that address inside the allocation.
  Aligned src(len * kPackedInputs), dst(2 * len);
  for (auto _ : state) {
    add(kPackedInputs, kPackedInputs, dst.get(), src.get(), len, nullptr, dst.get() + len);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len * kPackedInputs));
}

#ifdef HAVE_GF_COMPLETE
void BM_GfCompleteAddPlain(benchmark::State& state) {
  gf_t gf;
  if (!gf_init_hard(&gf, 16, GF_MULT_DEFAULT, GF_REGION_DEFAULT, GF_DIVIDE_DEFAULT, 0x1100B, 0, 0, nullptr, nullptr))
    std::abort();
  const size_t len = static_cast<size_t>(state.range(0));
  Aligned src(len * kPlainSources), dst(len);
  for (auto _ : state) {
    // The library takes one source per call, so the destination is passed over six times; the
    // final 1 asks for XOR into it rather than overwriting.
    for (unsigned k = 0; k < kPlainSources; ++k)
      gf.multiply_region.w32(&gf, src.get() + k * len, dst.get(), 1, static_cast<int>(len), 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len * kPlainSources));
  gf_free(&gf, 0);
}
#endif

// Strings other than the two tested pass unchecked, which suits sse2 because every x86-64
// processor has it; a row with a new instruction set needs its own branch here.
bool runs(const std::string& isa) {
  if (isa == "avx2") return __builtin_cpu_supports("avx2");
  if (isa == "avx512") return __builtin_cpu_supports("avx512f");
  return true;
}

struct PackedRow {
  const char* name;
  const char* isa;
  Galois16AddPackPfFunc add;
};

// ROW(v2i1, avx2) expands to the name "v2i1_avx2", the set "avx2" and the function
// gf_add_multi_packpf_v2i1_avx2, so label, check and kernel come from one spelling.
#define ROW(layout, isa) \
  { #layout "_" #isa, #isa, gf_add_multi_packpf_##layout##_##isa }
const PackedRow kPackedRows[] = {
    {"generic", "", gf_add_multi_packpf_generic},
    ROW(v2i1, sse2),
    ROW(v16i1, sse2),
    ROW(v1i6, sse2),
    ROW(v2i3, sse2),
    ROW(v1i2, sse2),
    ROW(v2i1, avx2),
    ROW(v16i1, avx2),
    ROW(v2i3, avx2),
    ROW(v1i2, avx2),
    ROW(v1i6, avx2),
    ROW(v1i1, avx2),
    ROW(v2i3, avx512),
    ROW(v2i4, avx512),
    ROW(v2i6, avx512),
    ROW(v1i6, avx512),
    ROW(v16i6, avx512),
    ROW(v1i12, avx512),
    ROW(v1i1, avx512),
    ROW(v1i2, avx512),
    ROW(v1i3, avx512),
    ROW(v2i1, avx512),
    ROW(v2i2, avx512),
};
#undef ROW

const struct {
  const char* name;
  const char* isa;
  Galois16AddMultiFunc add;
} kPlainRows[] = {
    {"generic", "", gf_add_multi_generic},
    {"sse2", "sse2", gf_add_multi_sse2},
    {"avx2", "avx2", gf_add_multi_avx2},
    {"avx512", "avx512", gf_add_multi_avx512},
};

// 16 KiB and 256 KiB: whole multiples of every block size.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(16 << 10)->Arg(256 << 10);
}

int registerAll() {
  for (const auto& row : kPlainRows)
    if (runs(row.isa))
      benchmark::RegisterBenchmark((std::string("AddPlain/") + row.name).c_str(), BM_AddPlain, row.add)->Apply(sizes);
  for (const PackedRow& row : kPackedRows)
    if (runs(row.isa))
      benchmark::RegisterBenchmark((std::string("AddPacked/") + row.name).c_str(), BM_AddPacked, row.add)->Apply(sizes);
#ifdef HAVE_GF_COMPLETE
  benchmark::RegisterBenchmark("AddPlain/gf-complete", BM_GfCompleteAddPlain)->Apply(sizes);
#endif
  return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
