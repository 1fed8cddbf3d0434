// Time to build and invert the recovery matrix, as a repair does: the given
// number of missing inputs out of four times as many inputs (at most 32768),
// with the lowest exponents, on every hardware thread. The "zero minor" rows
// give the system a zero leading minor at row 40, so that the inverter has to
// find a row order before it can solve it: the cost of the row exchange.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "gf16/gfmat_coeff.h"
#include "gf16/recmatrix/gfmat_inv.h"

namespace {

struct Repair {
  std::vector<bool> inputValid;
  unsigned validCount;
  std::vector<uint16_t> recovery;
};

// The inputs of logs 1 and 772 agree on exponents 255t: with those as the
// first 40 rows and both inputs missing, the 40th pivot is zero.
Repair makeZeroMinorRepair(unsigned missing, unsigned inputs) {
  Repair r;
  unsigned twin = 0;
  while (gfmat_input_log(twin) != 772) twin++;
  r.inputValid.assign(inputs, true);
  for (unsigned i = 0; i < 39; i++) r.inputValid[i] = false;
  for (unsigned i = twin; i < twin + missing - 39; i++) r.inputValid[i] = false;
  r.validCount = inputs - missing;
  for (unsigned t = 0; t < 40; t++) r.recovery.push_back(static_cast<uint16_t>(255 * t));
  for (unsigned t = 0; r.recovery.size() < missing; t++) r.recovery.push_back(static_cast<uint16_t>(10001 + t));
  return r;
}

Repair makeRepair(unsigned missing, unsigned inputs) {
  Repair r;
  std::mt19937 rng(missing);
  std::vector<unsigned> order(inputs);
  for (unsigned i = 0; i < inputs; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  r.inputValid.assign(inputs, true);
  for (unsigned i = 0; i < missing; i++) r.inputValid[order[i]] = false;
  r.validCount = inputs - missing;
  for (unsigned e = 0; e < missing + 8; e++) r.recovery.push_back(static_cast<uint16_t>(e));
  return r;
}

// Args: missing inputs, threads (0 = all), zero leading minor (0 or 1).
void BM_RecMatrixInvert(benchmark::State& state) {
  if (!gfmat_init()) {
    state.SkipWithError("no memory for the field tables");
    return;
  }
  const unsigned missing = static_cast<unsigned>(state.range(0));
  const unsigned inputs = std::min(32768u, 4 * missing);
  const unsigned threads =
      state.range(1) ? static_cast<unsigned>(state.range(1)) : std::max(1u, std::thread::hardware_concurrency());
  const bool zeroMinor = state.range(2) != 0;
  const Repair repair = zeroMinor ? makeZeroMinorRepair(missing, inputs) : makeRepair(missing, inputs);
  Galois16RecMatrix matrix;
  matrix.numThreads = threads;
  for (auto _ : state) {
    std::vector<uint16_t> recovery = repair.recovery;
    if (!matrix.Compute(repair.inputValid, repair.validCount, recovery, nullptr)) {
      state.SkipWithError("the matrix could not be inverted");
      return;
    }
    benchmark::DoNotOptimize(matrix.mat);
  }
  state.SetLabel(std::string(Galois16MethodsText[matrix.regionMethod]) + ", construction " +
                 matrix.getPointMulMethodName() + ", " + std::to_string(inputs) + " inputs, " +
                 std::to_string(threads) + " threads");
}

// One thread's share of the elimination as the inverter does it: a source row
// segment of one stripe (the method's chunk length) added into each of 16
// target segments, which stay in the core's cache; with a fan-out kernel in
// one call, as the inverter does, else (and in the per-row form) one
// multiply-add per target. Throughput is bytes of target updated per second
// (two bytes per multiply-add), the reference for the inversion's rate on
// many threads.
void rowUpdate(benchmark::State& state, bool fanOut) {
  Galois16Mul gf(Galois16Mul::default_method(40000, 5000, 5000, true));
  const Galois16MulInfo& info = gf.info();
  const size_t len = (info.idealChunkSize + info.stride - 1) / info.stride * info.stride;
  const unsigned targets = 16;
  void* memory = nullptr;
  if (posix_memalign(&memory, std::max<size_t>(info.alignment, 8), len * (targets + 1)) != 0) {
    state.SkipWithError("out of memory");
    return;
  }
  uint8_t* rows = static_cast<uint8_t*>(memory);
  std::mt19937 rng(5);
  for (size_t i = 0; i < len * (targets + 1); i++) rows[i] = static_cast<uint8_t>(rng());
  uint16_t coefs[targets];
  for (unsigned t = 0; t < targets; t++) coefs[t] = static_cast<uint16_t>(0x1234 + 77 * t);
  void* mutScratch = gf.mutScratch_alloc();
  for (auto _ : state) {
    if (fanOut) {
      gf.mul_add_fanout(targets, len, rows + len, rows, len, coefs, mutScratch);
    } else {
      for (unsigned t = 0; t < targets; t++) gf.mul_add(rows + (t + 1) * len, rows, len, coefs[t], mutScratch);
    }
    benchmark::ClobberMemory();
  }
  gf.mutScratch_free(mutScratch);
  std::free(memory);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len) * targets);
  state.SetLabel(std::string(info.name) + (fanOut && gf.has_mul_add_fanout() ? " fan-out" : "") + ", " +
                 std::to_string(len) + "-byte rows");
}

void BM_RowUpdateKernel(benchmark::State& state) {
  rowUpdate(state, true);
}

// The same with a multiply-add per target row: the kernel the inverter used
// before the fan-out, to set the two side by side.
void BM_RowUpdatePerRow(benchmark::State& state) {
  rowUpdate(state, false);
}

BENCHMARK(BM_RowUpdateKernel);
BENCHMARK(BM_RowUpdatePerRow);
// The same on every hardware thread at once, each on its own rows: the most
// the inversion could reach on this machine.
const bool rowUpdateOnEveryThreadRegistered = [] {
  benchmark::RegisterBenchmark("BM_RowUpdateKernel/every_thread", BM_RowUpdateKernel)
      ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
      ->UseRealTime();
  return true;
}();

BENCHMARK(BM_RecMatrixInvert)
    ->ArgNames({"missing", "threads", "zero_minor"})
    ->Args({100, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({5000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 0, 1})
    ->Args({5000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
