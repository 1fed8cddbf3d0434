// Throughput of every runnable hash member, with OpenSSL's MD5 and
// libdeflate's CRC-32 as comparison rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_bytes.h"
#include "hasher/hasher.h"
#include "hasher/md5multi.h"

#ifdef HAVE_OPENSSL
#include <openssl/evp.h>
#endif
#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// Registers a row for each hash kernel the detected CPU flags allow and times it on pseudo-random
// bytes. The bodies read from one static vector that grows on demand and may be longer than
// requested, so each bounds its reads by its own size. Growth can move the data, so a body takes
// the pointer at its start and must not request more while using it. Some kernels are selected
// through global state, which md5Single and the MD5MultiLevel rows set before timing and reset
// afterwards. Registration runs in a namespace-scope initializer, before main.
const std::vector<uint8_t>& input(std::size_t size) {
  static std::vector<uint8_t> data;
  // The generator restarts from a fixed value, so refilling after growth leaves the earlier bytes
  // as they were: the first 64 KiB are equal whether the buffer holds 64 KiB or 64 MiB.
  if (data.size() < size) {
    data.resize(size);
    fillBenchBytes(data);
  }
  return data;
}

// Detection runs once, on the first call. A function-local static is ready whenever it is first
// asked for, which matters because registerAll calls this during static initialization.
const HasherCpuFlags& cpu() {
  static const HasherCpuFlags flags = [] {
    HasherCpuFlags f;
    hasher_detectCpu(f, true);
    return f;
  }();
  return flags;
}

void md5Single(benchmark::State& state, MD5BlockFunction update, MD5ZeroBlockFunction zero) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const uint8_t* data = input(size).data();
  // The kernels are chosen through static pointers shared by every MD5Single, so both are set as a
  // pair before a context exists.
  MD5Single::_update = update;
  MD5Single::_updateZero = zero;
  for (auto _ : state) {
    // A new context per iteration puts the start-up and the final padding inside the measured
    // time.
    MD5Single ctx;
    ctx.update(data, size);
    MD5Hash h;
    ctx.end(h);
    benchmark::DoNotOptimize(h);
  }
  // The scalar kernels go in regardless of what was set before, so that later rows do not inherit
  // the kernel chosen here.
  MD5Single::_update = MD5Single_update_Scalar;
  MD5Single::_updateZero = MD5Single_updateZero_Scalar;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void crc32(benchmark::State& state, CRC32Function calc) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const uint8_t* data = input(size).data();
  for (auto _ : state) benchmark::DoNotOptimize(calc(data, size));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void md5crc(benchmark::State& state, MD5CRCFunction calc) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const uint8_t* data = input(size).data();
  for (auto _ : state) {
    uint8_t md5[16];
    benchmark::DoNotOptimize(calc(data, size, 0, md5));
    // The digest is written through a pointer; marking the array as used keeps those stores from
    // being treated as dead.
    benchmark::DoNotOptimize(md5);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// A 64 MiB file hashed in 1 MiB blocks: whole-file MD5 plus every block's
// MD5 and CRC-32.
void streamingHasher(benchmark::State& state, HasherInputFactory create) {
  const std::size_t fileSize = 64 << 20, blockSize = 1 << 20;
  const uint8_t* data = input(fileSize).data();
  for (auto _ : state) {
    HasherInputPtr hasher(create());
    uint8_t entry[20];
    // There are 64 rounds, each feeding exactly one block and then fetching its result before the
    // next block begins. entry has room for 16 bytes of MD5 and 4 of CRC-32 and is reused each
    // round.
    for (std::size_t off = 0; off < fileSize; off += blockSize) {
      hasher->update(data + off, blockSize);
      hasher->getBlock(entry, 0);
    }
    uint8_t md5[16];
    hasher->end(md5);
    benchmark::DoNotOptimize(md5);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize));
}

// Multi-buffer MD5 of `lanes` distinct regions of range(0) bytes each, back
// to back, or with `gap` bytes between them; the rate counts the bytes of all
// regions together.
template <typename Hasher, typename Make>
void md5Multi(benchmark::State& state, int lanes, Make make, std::size_t gap = 0) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  // The buffer covers every region and gap: 4 lanes of 65536 bytes with a gap of 64 need 262400
  // bytes, and the regions start at 0, 65600, 131200 and 196800.
  const uint8_t* data = input((size + gap) * lanes).data();
  std::vector<const void*> regions;
  for (int r = 0; r < lanes; ++r) regions.push_back(data + (size + gap) * r);
  std::vector<uint8_t> digests(16 * lanes);
  for (auto _ : state) {
    std::unique_ptr<Hasher> hasher = make();
    hasher->update(regions.data(), size);
    hasher->end();
    hasher->get(digests.data());
    benchmark::DoNotOptimize(digests.data());
  }
  // Gap bytes are not hashed, so they are left out of the count.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * lanes);
}

#ifdef HAVE_OPENSSL
void opensslMD5(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const uint8_t* data = input(size).data();
  for (auto _ : state) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The one-shot call sets up and releases its digest context each time, and that cost is part
    // of this row. MD5 fills only 16 bytes of md, which is sized for the library's longest digest.
    EVP_Digest(data, size, md, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
#endif

#ifdef HAVE_LIBDEFLATE
void libdeflateCRC32(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const uint8_t* data = input(size).data();
  // The 0 is the starting value for a new CRC, not the result of an earlier piece.
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, data, size));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
#endif

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64 << 10)->Arg(1 << 20);
}

int registerAll() {
  const HasherCpuFlags& f = cpu();
  struct {
    const char* name;
    MD5BlockFunction update;
    MD5ZeroBlockFunction zero;
    bool runnable;
  } md5[] = {
      {"Scalar", MD5Single_update_Scalar, MD5Single_updateZero_Scalar, true},
      {"NoLEA", MD5Single_update_NoLEA, MD5Single_updateZero_NoLEA, true},
      {"BMI1", MD5Single_update_BMI1, MD5Single_updateZero_BMI1, f.bmi1},
      {"AVX512", MD5Single_update_AVX512, MD5Single_updateZero_AVX512, f.avx512vlbw},
  };
  for (const auto& m : md5)
    if (m.runnable)
      benchmark::RegisterBenchmark((std::string("MD5/") + m.name).c_str(), md5Single, m.update, m.zero)->Apply(sizes);
#ifdef HAVE_OPENSSL
  benchmark::RegisterBenchmark("MD5/OpenSSL", opensslMD5)->Apply(sizes);
#endif

  // One row per back end the processor runs, and one per level: the front
  // over two of the level's widest objects. Back to back, the regions of a
  // row are a multiple of 4 KiB apart, so one block of every region falls
  // into one L1 cache set; the MD5MultiGap rows put a cache line between
  // them, which spreads the blocks over the sets.
  const bool multiRuns[kMD5MultiClassCount] = {true,         true,         f.sse2, f.sse2, f.xop,     f.xop,
                                               f.avx512vlbw, f.avx512vlbw, f.avx2, f.avx2, f.avx512f, f.avx512f};
  // At 64 KiB a gap of 64 puts the regions 65600 bytes apart, and 65600 mod 4096 is 64, so each
  // region begins one cache line further along than the one before.
  for (std::size_t gap : {0, 64}) {
    for (int c = 0; c < kMD5MultiClassCount; ++c) {
      const MD5MultiClass cls = static_cast<MD5MultiClass>(c);
      // multiRuns is indexed by the class's number, so its entries must stay in the order of the
      // MD5MultiClass enumeration.
      if (!multiRuns[c]) continue;
      const std::string name = std::string(gap ? "MD5MultiGap/" : "MD5Multi/") + md5multi_className(cls);
      // cls and gap are captured by value because the lambda runs after this loop, and its
      // variables, are gone.
      benchmark::RegisterBenchmark(name.c_str(), [cls, gap](benchmark::State& state) {
        md5Multi<IMD5Multi>(
            state, md5multi_classRegions(cls), [cls] { return md5multi_create(cls); }, gap);
      })->Apply(sizes);
    }
  }
  // The level's number is the index here too, so the order must follow MD5MultiLevels. The last
  // two levels require AVX2 besides their AVX-512 flag.
  const bool levelRuns[] = {true, f.sse2, f.avx2, f.xop, f.avx512f && f.avx2, f.avx512vlbw && f.avx2};
  for (int l = MD5MULT_SCALAR; l <= MD5MULT_AVX512VL; ++l) {
    const MD5MultiLevels level = static_cast<MD5MultiLevels>(l);
    if (!levelRuns[l]) continue;
    // The first back end planned for 1000 regions sets the width: if it takes 16 regions, the row
    // hashes 32.
    const int regions = 2 * md5multi_classRegions(md5multi_plan(level, 1000).backEnds.front());
    benchmark::RegisterBenchmark(
        (std::string("MD5MultiLevel/") + hasherMD5Multi_methodName(level)).c_str(),
        [level, regions](benchmark::State& state) {
          // The level is set when the row runs, not at registration, since all rows are registered
          // before any of them runs and they share this one variable. The previous value is put
          // back afterwards.
          const MD5MultiLevels saved = HasherMD5Multi_level;
          HasherMD5Multi_level = level;
          md5Multi<MD5Multi>(state, regions, [regions] { return std::unique_ptr<MD5Multi>(new MD5Multi(regions)); });
          HasherMD5Multi_level = saved;
        })
        ->Apply(sizes);
  }

  benchmark::RegisterBenchmark("CRC32/Slice4", crc32, CRC32_Calc_Slice4)->Apply(sizes);
  if (f.clmul) benchmark::RegisterBenchmark("CRC32/ClMul", crc32, CRC32_Calc_ClMul)->Apply(sizes);
#ifdef HAVE_LIBDEFLATE
  benchmark::RegisterBenchmark("CRC32/libdeflate", libdeflateCRC32)->Apply(sizes);
#endif

  // Except for Scalar, each of these needs carry-less multiplication. That includes NoLEA,
  // although the plain MD5 row of that name is registered unconditionally.
  struct {
    const char* name;
    MD5CRCFunction calc;
    bool runnable;
  } blocks[] = {
      {"Scalar", MD5CRC_Calc_Scalar, true},
      {"ClMul", MD5CRC_Calc_ClMul, f.clmul},
      {"NoLEA", MD5CRC_Calc_NoLEA, f.clmul},
      {"BMI1", MD5CRC_Calc_BMI1, f.clmul && f.bmi1},
      {"AVX512", MD5CRC_Calc_AVX512, f.clmul && f.avx512vlbw},
  };
  for (const auto& m : blocks)
    if (m.runnable)
      benchmark::RegisterBenchmark((std::string("MD5CRC/") + m.name).c_str(), md5crc, m.calc)->Apply(sizes);

  struct {
    HasherInputMethods method;
    HasherInputFactory create;
    bool runnable;
  } hashers[] = {
      {INHASH_SCALAR, HasherInput_Scalar::create, true},
      {INHASH_SIMD, HasherInput_SSE::create, true},
      {INHASH_CRC, HasherInput_ClMulScalar::create, f.clmul},
      {INHASH_SIMD_CRC, HasherInput_ClMulSSE::create, f.clmul},
      {INHASH_BMI1, HasherInput_BMI1::create, f.clmul && f.bmi1},
      {INHASH_AVX512, HasherInput_AVX512::create, f.clmul && f.avx512vlbw},
  };
  // streamingHasher fixes its own file and block sizes and reads no argument, so these rows get no
  // size list.
  for (const auto& h : hashers)
    if (h.runnable)
      benchmark::RegisterBenchmark((std::string("HasherInput/") + hasherInput_methodName(h.method)).c_str(),
                                   streamingHasher, h.create)
          ->Unit(benchmark::kMillisecond);
  return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
