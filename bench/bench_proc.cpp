// The processing pipeline end to end: recovery data from input blocks through
// PAR2Proc and the CPU back end (transfer thread, workers, two staging areas),
// driven as the creation engine drives it. Throughput is bytes of input times
// outputs per second, so it compares directly with the single-thread kernel
// row (one chunk group multiplied into one output in the packed layout). The
// CPU column is the process's CPU time, so that on a busy machine the rate
// per CPU second still shows what the schedule itself costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gf16/gf16mul.h"
#include "processing/controller.h"
#include "processing/controller_cpu.h"

namespace {

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

struct AlignedBuffer {
  AlignedBuffer(size_t size, size_t alignment) {
    if (posix_memalign(&data, std::max<size_t>(alignment, 8), size) != 0)
      data = nullptr;
    else
      std::memset(data, 0, size);
  }
  ~AlignedBuffer() { free(data); }
  void* data = nullptr;
};

// Args: MiB of input, slice (block) size in KiB, outputs, threads (0 = all).
void PipelineCreate(benchmark::State& state, Galois16Methods method) {
  const uint64_t inputBytes = uint64_t(state.range(0)) << 20;
  const uint64_t sliceSize = uint64_t(state.range(1)) << 10;
  const uint32_t outputs = static_cast<uint32_t>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  const uint32_t inputs = static_cast<uint32_t>(inputBytes / sliceSize);

  PAR2ProcCPU cpu(2);
  PAR2Proc proc;
  if (!proc.init(sliceSize, {{&cpu, 0, sliceSize}})) {
    state.SkipWithError("init failed");
    return;
  }
  if (threads > 0) cpu.setNumThreads(threads);
  if (!cpu.init(method, inputs < 12 ? inputs : 0, 0)) {
    state.SkipWithError("back-end init failed");
    return;
  }
  std::vector<uint16_t> exponents(outputs);
  for (uint32_t i = 0; i < outputs; i++) exponents[i] = static_cast<uint16_t>(i);
  if (!proc.setRecoverySlices(outputs, exponents.data())) {
    state.SkipWithError("out of memory");
    return;
  }
  // Four rotating read buffers as in the engine; their contents are the data.
  std::array<std::vector<uint8_t>, 4> buffers;
  for (size_t i = 0; i < buffers.size(); i++) buffers[i] = randomBytes(sliceSize, static_cast<uint32_t>(i + 1));
  constexpr size_t kOutputsAhead = 8;
  std::vector<std::vector<uint8_t>> out(kOutputsAhead, std::vector<uint8_t>(sliceSize));

  bool checked = true;
  for (auto _ : state) {
    proc.setCurrentSliceSize(sliceSize);
    proc.beginPass();
    std::array<std::future<void>, 4> added;
    for (uint32_t i = 0; i < inputs; i++) {
      size_t slot = i % 4;
      if (added[slot].valid()) added[slot].get();
      proc.waitForAdd();
      added[slot] = proc.addInput(buffers[slot].data(), sliceSize, static_cast<uint16_t>(i), false);
    }
    proc.endInput().get();
    for (auto& future : added)
      if (future.valid()) future.get();
    // Fetched several ahead as the creation engine does, so that the outputs
    // are unpacked on the transfer threads side by side.
    std::deque<std::future<bool>> fetched;
    for (uint32_t j = 0; j < outputs; j++) {
      if (fetched.size() == out.size()) {
        checked = fetched.front().get() && checked;
        fetched.pop_front();
      }
      fetched.push_back(proc.getOutput(j, out[j % out.size()].data()));
    }
    for (auto& future : fetched) checked = future.get() && checked;
  }
  if (!checked) state.SkipWithError("processing checksum failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inputBytes) * outputs);
  state.SetLabel(std::string(cpu.methodInfo()->name) + ", " + std::to_string(cpu.getNumThreads()) + " threads");
}

void BM_PipelineCreate(benchmark::State& state) {
  PipelineCreate(state, GF16_AUTO);
}

// One worker's inner step on one thread: a chunk group of the packed input
// buffer multiplied into one output block, as the compute loop calls it.
// With `varied`, every call takes other coefficients, as the pipeline's calls
// do (each input and output has its own): the code-generating kernels then
// write and run a new program on every call instead of the same one again.
void KernelPackedChunk(benchmark::State& state, Galois16Methods method, bool varied = false) {
  Galois16Mul gf(method);
  const auto& info = gf.info();
  const unsigned inputs = 12;
  const size_t len = info.idealChunkSize;
  AlignedBuffer src(len * inputs, info.alignment);
  AlignedBuffer dst(len, info.alignment);
  std::vector<uint8_t> data = randomBytes(len * inputs, 7);
  if (!src.data || !dst.data) {
    state.SkipWithError("out of memory");
    return;
  }
  std::memcpy(src.data, data.data(), data.size());
  std::vector<uint16_t> coefficients(inputs);
  for (unsigned i = 0; i < inputs; i++) coefficients[i] = static_cast<uint16_t>(0x1234 * (i + 3));
  // 1024 sets of non-zero coefficients, taken in turn.
  std::vector<uint16_t> sets(varied ? size_t(inputs) * 1024 : 0);
  std::mt19937 rng(11);
  for (auto& c : sets) c = static_cast<uint16_t>(1 + rng() % 65535);
  size_t next = 0;
  void* mutScratch = gf.mutScratch_alloc();
  for (auto _ : state) {
    const uint16_t* row = coefficients.data();
    if (varied) {
      row = sets.data() + next;
      next = next + inputs == sets.size() ? 0 : next + inputs;
    }
    gf.mul_add_multi_packed(inputs, inputs, dst.data, src.data, len, row, mutScratch);
    benchmark::ClobberMemory();
  }
  gf.mutScratch_free(mutScratch);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len) * inputs);
  state.SetLabel(info.name);
}

void BM_KernelPackedChunk(benchmark::State& state) {
  KernelPackedChunk(state, GF16_AUTO);
}

void BM_KernelPackedChunkVaried(benchmark::State& state) {
  KernelPackedChunk(state, GF16_AUTO, true);
}

// The other wide-vector methods this processor runs (those an AVX2 or
// AVX-512 processor may get by default), so that the schedule is judged with
// more than the automatic choice: the kernel row and the headline pipeline of
// each. The narrower methods would take minutes per pipeline row.
bool registerOtherMethods() {
  const Galois16Methods automatic = Galois16Mul::default_method();
  const Galois16Methods wide[] = {GF16_SHUFFLE_AVX2,   GF16_SHUFFLE_AVX512, GF16_SHUFFLE_VBMI,  GF16_XOR_JIT_AVX2,
                                  GF16_XOR_JIT_AVX512, GF16_AFFINE_AVX2,    GF16_AFFINE_AVX512};
  for (Galois16Methods method : Galois16Mul::availableMethods(true)) {
    if (std::find(std::begin(wide), std::end(wide), method) == std::end(wide)) continue;
    if (method == automatic || Galois16Mul(method).info().id != method) continue;
    std::string name = Galois16MethodsText[method];
    for (char& c : name)
      if (c == ' ' || c == '(' || c == ')') c = c == ' ' ? '_' : '.';
    benchmark::RegisterBenchmark(("BM_KernelPackedChunk/" + name).c_str(), KernelPackedChunk, method, false);
    benchmark::RegisterBenchmark(("BM_PipelineCreate/" + name).c_str(), PipelineCreate, method)
        ->Args({1024, 1024, 100, 0})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Iterations(2);
  }
  return true;
}

}  // namespace

BENCHMARK(BM_KernelPackedChunk);
BENCHMARK(BM_KernelPackedChunkVaried);
// The headline row: 1 GiB of input in 1 MiB slices into 100 outputs, all threads.
BENCHMARK(BM_PipelineCreate)
    ->Args({1024, 1024, 100, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);
// The recovery computation of create -r10 over 1 GiB in 1 MiB blocks
// (bench/pipeline.sh): the floor of that create.
BENCHMARK(BM_PipelineCreate)
    ->Args({1024, 1024, 102, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);
// The same shape on one thread (less input, the rate is per byte), and a
// smaller slice on all threads.
BENCHMARK(BM_PipelineCreate)
    ->Args({48, 1024, 100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
BENCHMARK(BM_PipelineCreate)
    ->Args({256, 64, 100, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);
// Few outputs: packing the inputs is then as much work as multiplying them,
// so this row shows whether packing keeps up with the workers.
BENCHMARK(BM_PipelineCreate)
    ->Args({1024, 1024, 10, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);
// Scaling with the thread count on the headline shape (less input).
BENCHMARK(BM_PipelineCreate)
    ->Args({256, 1024, 100, 4})
    ->Args({256, 1024, 100, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);

// The same kernel step on every hardware thread at once, each thread on its
// own buffers: the most the pipeline could reach on this machine, since a
// core running beside busy neighbours is slower than one running alone (the
// clock, the shared cache and memory).
bool registerKernelOnEveryThread() {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  benchmark::RegisterBenchmark("BM_KernelPackedChunk/every_thread", BM_KernelPackedChunk)
      ->Threads(static_cast<int>(hardware))
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_KernelPackedChunk/every_thread/varied_coefficients", BM_KernelPackedChunkVaried)
      ->Threads(static_cast<int>(hardware))
      ->UseRealTime();
  return true;
}

// After the rows above, so that the automatic choice's rows come first.
const bool kernelOnEveryThreadRegistered = registerKernelOnEveryThread();
const bool otherMethodsRegistered = registerOtherMethods();

BENCHMARK_MAIN();
