// The block scanner's two costs per byte, each beside the plain MD5 of the
// same bytes in the same run (the whole-file MD5 chain that bounds a verify):
//   Slide:  sliding the window over damage, where no CRC-32 is a candidate
//           (argument: the blocks of the set, whose CRC-32s fill the filter);
//   Blocks: whole-block jumps over an intact file (block MD5s and CRC-32s,
//           the whole-file MD5 and the reads).
// The data is a temporary file of random bytes, in the page cache after the
// first iteration.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "files/diskfile.h"
#include "format/crc32filter.h"
#include "format/filechecksummer.h"
#include "hasher/crc32.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"
#include "bench_bytes.h"

namespace {

constexpr uint64_t kBlock = 1 << 20;
constexpr uint64_t kFile = 64 * kBlock;

// A temporary file of kFile random bytes, removed at exit.
struct DataFile {
  DataFile() {
    char name[] = "/tmp/par2-bench-scan.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    bytes.resize(kFile);
    fillBenchBytes(bytes);
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    close(fd);
  }
  ~DataFile() { std::remove(path.c_str()); }
  std::string path;
  std::vector<uint8_t> bytes;
};

const DataFile& data() {
  static const DataFile file;
  return file;
}

const uint32_t (&windowTable())[256] {
  static uint32_t table[256];
  static const bool built = (GenerateWindowTable(kBlock, table), true);
  (void)built;
  return table;
}

void PlainMd5(benchmark::State& state) {
  setup_hasher();
  const auto& bytes = data().bytes;
  for (auto _ : state) {
    MD5Single context;
    context.update(bytes.data(), bytes.size());
    MD5Hash hash;
    context.end(hash);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
}

void Slide(benchmark::State& state) {
  setup_hasher();
  // A set of that many blocks, whose CRC-32s the data never has: the slide
  // stops where the filter answers "maybe" for another value.
  const uint32_t blocks = uint32_t(state.range(0));
  Crc32Filter filter;
  filter.Reset(blocks);
  for (uint32_t i = 0; i < blocks; ++i) filter.Add(i * 2654435761u);
  std::ostringstream out, err;
  DiskFile file(out, err);
  if (!file.Open(data().path)) std::abort();
  uint64_t slid = 0;
  for (auto _ : state) {
    FileCheckSummer scanner(&file, kBlock, windowTable());
    if (!scanner.Start()) std::abort();
    // A file found damaged is scanned without its whole-file MD5.
    scanner.DropFileHash();
    while (scanner.Offset() < kFile) {
      uint64_t moved = 0;
      if (!scanner.SlidePastNonCandidates(filter, UINT64_MAX, moved)) std::abort();
      slid += moved;
      if (scanner.Offset() < kFile && !scanner.AdvanceOneByte()) std::abort();
    }
  }
  state.SetBytesProcessed(int64_t(slid));
}

void Blocks(benchmark::State& state) {
  setup_hasher();
  std::ostringstream out, err;
  DiskFile file(out, err);
  if (!file.Open(data().path)) std::abort();
  for (auto _ : state) {
    FileCheckSummer scanner(&file, kBlock, windowTable());
    if (!scanner.Start()) std::abort();
    while (scanner.Offset() < kFile) {
      benchmark::DoNotOptimize(scanner.Hash());
      if (!scanner.Jump(kBlock)) std::abort();
    }
    MD5Hash full, first16k;
    scanner.GetFileHashes(full, first16k);
    benchmark::DoNotOptimize(full);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
}

}  // namespace

BENCHMARK(PlainMd5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Slide)->Arg(0)->Arg(1024)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Blocks)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
