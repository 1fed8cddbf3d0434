/*
 * Sets up a multiplier object for one multiply method and describes the methods there are.
 * Construction fills in portable default entries, then tries the requested method and, if that
 * fails or none was named, the candidates of the decision table in order. Each attempt checks the
 * processor, builds the method's table and proves that per-thread scratch can be made before it
 * wires the kernels over the defaults, so a failed attempt leaves the entries alone. The object
 * owns the table from then on and frees it, unless move() hands it to another object.
 */
#include "gf16/gf16mul.h"

#include <cstdlib>
#include <cstring>

#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_lookup.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf_add_generic.h"

// Indexed by method number, so the order must match the enumeration and kMethodRows.
const char* const Galois16MethodsText[GF16_METHOD_COUNT] = {
    "Auto",
    "Lookup",
    "Lookup (SSE2)",
    "3-part Lookup",
    "Shuffle (NEON)",
    "Shuffle-128 (SVE)",
    "Shuffle-128 (SVE2)",
    "Shuffle2x-128 (SVE2)",
    "Shuffle-512 (SVE2)",
    "Shuffle-128 (RVV)",
    "Shuffle (SSSE3)",
    "Shuffle (AVX)",
    "Shuffle (AVX2)",
    "Shuffle (AVX512)",
    "Shuffle (VBMI)",
    "Shuffle2x (AVX2)",
    "Shuffle2x (AVX512)",
    "Xor (SSE2)",
    "Xor-Jit (SSE2)",
    "Xor-Jit (AVX2)",
    "Xor-Jit (AVX512)",
    "Affine (GFNI)",
    "Affine (GFNI+AVX2)",
    "Affine (GFNI+AVX512)",
    "Affine2x (GFNI)",
    "Affine2x (GFNI+AVX2)",
    "Affine2x (GFNI+AVX512)",
    "CLMul (NEON)",
    "CLMul (SHA3)",
    "CLMul (SVE2)",
};

namespace {

// The vector length the SVE and RVV methods would scale with; none on x86-64.
constexpr size_t kScalableVectorLength = 0;
// At 0, rows built from it have stride 0 and cksumSize 0; info() then reports the alignment as
// checksum width, 16 for row 5.
constexpr size_t kV = kScalableVectorLength;

// Each nonzero stride is a power of two, which isMultipleOfStride needs for its mask.
// prefetchDownscale is a shift: at 1, each region's call advances the prefetch pointer by len / 2,
// so two regions step across one output.
struct MethodRow {
  size_t alignment, stride, idealChunkSize;
  unsigned idealInputMultiple, prefetchDownscale, cksumSize;  // cksumSize 0: the alignment
};

// Indexed by method number. For row 1, info() reads only idealChunkSize; its alignment and stride
// come from gf16_lookup_stride().
const MethodRow kMethodRows[GF16_METHOD_COUNT] = {
    {0, 0, 0, 1, 0, 0},             // 0 Auto (resolved before lookup)
    {8, 8, 32768, 1, 0, 8},         // 1 Lookup
    {16, 16, 32768, 1, 0, 16},      // 2 Lookup (SSE2)
    {8, 8, 32768, 1, 0, 8},         // 3 3-part Lookup
    {32, 32, 16384, 1, 0, 16},      // 4 Shuffle (NEON)
    {16, 2 * kV, 16384, 3, 0, kV},  // 5 Shuffle-128 (SVE)
    {16, 2 * kV, 16384, 3, 0, kV},  // 6 Shuffle-128 (SVE2)
    {32, kV, 8192, 6, 0, kV},       // 7 Shuffle2x-128 (SVE2)
    {64, 2 * kV, 8192, 4, 0, kV},   // 8 Shuffle-512 (SVE2)
    {16, 2 * kV, 16384, 3, 0, kV},  // 9 Shuffle-128 (RVV)
    {16, 32, 16384, 1, 1, 16},      // 10 Shuffle (SSSE3)
    {16, 32, 16384, 1, 1, 16},      // 11 Shuffle (AVX)
    {32, 64, 8192, 1, 1, 32},       // 12 Shuffle (AVX2)
    {64, 128, 8192, 3, 1, 64},      // 13 Shuffle (AVX512)
    {64, 128, 8192, 4, 1, 64},      // 14 Shuffle (VBMI)
    {32, 32, 8192, 2, 0, 32},       // 15 Shuffle2x (AVX2)
    {64, 64, 8192, 6, 0, 64},       // 16 Shuffle2x (AVX512)
    {16, 256, 32768, 1, 1, 16},     // 17 Xor (SSE2)
    {16, 256, 65536, 1, 1, 16},     // 18 Xor-Jit (SSE2)
    {32, 512, 131072, 1, 1, 32},    // 19 Xor-Jit (AVX2)
    {64, 1024, 49152, 6, 1, 64},    // 20 Xor-Jit (AVX512)
    {16, 32, 8192, 3, 0, 16},       // 21 Affine (GFNI)
    {32, 64, 4096, 3, 0, 32},       // 22 Affine (GFNI+AVX2)
    {64, 128, 4096, 6, 1, 64},      // 23 Affine (GFNI+AVX512)
    {16, 16, 8192, 6, 0, 16},       // 24 Affine2x (GFNI)
    {32, 32, 4096, 6, 0, 32},       // 25 Affine2x (GFNI+AVX2)
    {64, 64, 4096, 12, 0, 64},      // 26 Affine2x (GFNI+AVX512)
    {32, 32, 8192, 3, 0, 16},       // 27 CLMul (NEON)
    {32, 32, 8192, 3, 0, 16},       // 28 CLMul (SHA3)
    {16, 2 * kV, 8192, 8, 0, kV},   // 29 CLMul (SVE2)
};

// Only the kernel table is assigned, so a Galois16Mul passed here keeps its scratch and _info.
// trySetup relies on that, calling this after the table is built. The guarded operations take a
// null optional entry, such as _mul_add_multi, as the sign to use their fallback.
void setDefaultEntries(Galois16MulKernels& k) {
  k = Galois16MulKernels();
  k.prepare = &Galois16Mul::_prepare_none;
  k.prepare_packed = &Galois16Mul::_prepare_packed_none;
  k.finish = &Galois16Mul::_finish_none;
  k.replace_word = &Galois16Mul::_replace_word;
  k.add_multi = &gf_add_multi_generic;
  k.add_multi_packed = &gf_add_multi_packed_generic;
  k.add_multi_packpf = &gf_add_multi_packpf_generic;
  k.cksum_copy = &gf16_cksum_copy_generic;
  k.cksum_copy_check = &gf16_cksum_copy_check_generic;
}

}  // namespace

// The two unnamed counts have no influence on the choice. It is made without setting anything up,
// so a constructed object can still end on a later candidate.
Galois16Methods Galois16Mul::default_method(uint64_t sizeHint, unsigned, unsigned, bool forInversion) {
  return gf16_choose_default_method(gf16_probe_cpu(true), gf16_builtin_catalogue().registered(), sizeHint,
                                    forInversion);
}

// The id returned can differ from the method asked for: GF16_AUTO is resolved for a 1 MiB size
// hint, and a method that cannot be described comes back as GF16_LOOKUP.
Galois16MulInfo Galois16Mul::info(Galois16Methods method) {
  if (method == GF16_AUTO) method = default_method(1048576, 0, 0, false);
  Galois16MulInfo result{};
  result.id = method;
  result.idealInputMultiple = 1;
  result.prefetchDownscale = 0;
  result.cksumSize = 0;
  const bool described =
      method >= 2 && method < GF16_METHOD_COUNT && !(method == GF16_LOOKUP3 && gf16_lookup3_stride() == 0);
  // False for method 1, for values outside the numbering, and for GF16_LOOKUP3 when its stride is
  // 0.
  if (described) {
    const MethodRow& row = kMethodRows[method];
    result.name = Galois16MethodsText[method];
    result.alignment = row.alignment;
    result.stride = row.stride;
    result.idealInputMultiple = row.idealInputMultiple;
    result.prefetchDownscale = row.prefetchDownscale;
    result.cksumSize = row.cksumSize;
  } else {
    result.id = GF16_LOOKUP;
    result.name = Galois16MethodsText[GF16_LOOKUP];
    result.alignment = gf16_lookup_stride();
    result.stride = gf16_lookup_stride();
  }
  // Covers the Lookup branch, which leaves the width at 0, as well as rows that store 0.
  if (result.cksumSize == 0) result.cksumSize = static_cast<unsigned>(result.alignment);
  // Uses the method asked for rather than result.id; the range test keeps an outside value from
  // indexing past the table.
  result.idealChunkSize = (method >= 1 && method < GF16_METHOD_COUNT) ? kMethodRows[method].idealChunkSize : 32768;
  return result;
}

// A method is listed when the processor supports it and r contains it. Nothing is built here, so a
// listed method can still fail in trySetup. The order is that of the calls below, not of the
// numbering.
std::vector<Galois16Methods> gf16_list_available_methods(const CpuCapabilities& caps, const Gf16MethodSet& r) {
  std::vector<Galois16Methods> list;
  auto offer = [&](bool usable, Galois16Methods method) {
    if (usable && r.test(method)) list.push_back(method);
  };
  offer(true, GF16_LOOKUP);
  offer(true, GF16_LOOKUP3);
  offer(caps.ssse3, GF16_SHUFFLE_SSSE3);
  offer(caps.avx, GF16_SHUFFLE_AVX);
  offer(caps.avx2, GF16_SHUFFLE_AVX2);
  offer(caps.avx2, GF16_SHUFFLE2X_AVX2);
  offer(caps.avx512bwvl, GF16_SHUFFLE_AVX512);
  offer(caps.avx512bwvl, GF16_SHUFFLE2X_AVX512);
  offer(caps.avx512vbmi, GF16_SHUFFLE_VBMI);
  // The affine methods work in the layout of the shuffle method of their width.
  const bool gfni128 = caps.gfni && caps.ssse3 && r.test(GF16_SHUFFLE_SSSE3);
  const bool gfni256 = caps.gfni && caps.avx2 && r.test(GF16_SHUFFLE_AVX2);
  const bool gfni512 = caps.gfni && caps.avx512bwvl && r.test(GF16_SHUFFLE_AVX512);
  offer(gfni128, GF16_AFFINE_GFNI);
  offer(gfni128, GF16_AFFINE2X_GFNI);
  offer(gfni256, GF16_AFFINE_AVX2);
  offer(gfni256, GF16_AFFINE2X_AVX2);
  offer(gfni512, GF16_AFFINE_AVX512);
  offer(gfni512, GF16_AFFINE2X_AVX512);
  // "Lookup (SSE2)" is offered beside "Xor (SSE2)", whose SSE2 support it shares.
  const bool xorSse2 = caps.sse2 && r.test(GF16_XOR_SSE2);
  offer(xorSse2, GF16_XOR_SSE2);
  offer(xorSse2, GF16_LOOKUP_SSE2);
  // These methods also need memory that is both writable and executable, whatever vector support
  // there is.
  offer(caps.rwxMemory && caps.sse2, GF16_XOR_JIT_SSE2);
  offer(caps.rwxMemory && caps.avx2, GF16_XOR_JIT_AVX2);
  offer(caps.rwxMemory && caps.avx512bwvl, GF16_XOR_JIT_AVX512);
  return list;
}

std::vector<Galois16Methods> Galois16Mul::availableMethods(bool checkCpu) {
  return gf16_list_available_methods(gf16_probe_cpu(checkCpu), gf16_builtin_catalogue().registered());
}

Galois16Mul::Galois16Mul(Galois16Methods method) : Galois16Mul(method, gf16_builtin_catalogue()) {}

Galois16Mul::Galois16Mul(Galois16Methods method, const Galois16MethodCatalogue& catalogue)
    : Galois16Mul(method, catalogue, gf16_probe_cpu(true)) {}

Galois16Mul::Galois16Mul(Galois16Methods method, const Galois16MethodCatalogue& catalogue,
                         const CpuCapabilities& processor) {
  // Gives the entries defined values first, because trySetup touches them only once a method has
  // passed all its checks.
  setDefaultEntries(*this);
  setupMethod(method, catalogue, processor);
}

Galois16Mul::~Galois16Mul() {
  releaseScratch();
}

// The table is released with std::free, so a buildScratch function must allocate it to match.
// Clearing the pointer makes repeated calls harmless.
void Galois16Mul::releaseScratch() {
  std::free(scratch);
  scratch = nullptr;
}

// The allocator pointers come along too, so per-thread scratch made through other can be freed
// through this object.
void Galois16Mul::move(Galois16Mul& other) {
  releaseScratch();
  static_cast<Galois16MulKernels&>(*this) = static_cast<const Galois16MulKernels&>(other);
  scratch = other.scratch;
  // Leaves one owner, so the table is freed once.
  other.scratch = nullptr;
  _info = other._info;
  mutScratchAllocFn = other.mutScratchAllocFn;
  mutScratchFreeFn = other.mutScratchFreeFn;
}

// Returns false with scratch null and the entries and _info as they were, so the caller can go
// straight on to another method.
bool Galois16Mul::trySetup(Galois16Methods method, const Galois16MethodCatalogue& catalogue,
                           const CpuCapabilities& processor) {
  releaseScratch();
  const Galois16MethodSetup* setup = catalogue.find(method);
  if (!setup || !gf16_setup_runs(*setup, processor)) return false;
  // A setup without buildScratch needs no table and leaves scratch null. On failure, whatever was
  // already stored in scratch is released.
  if (setup->buildScratch && !setup->buildScratch(&scratch, processor.codeWriteStrategy)) {
    releaseScratch();
    return false;
  }
  if (setup->mutScratchAlloc) {
    // A method that needs per-thread scratch is only usable when one can be
    // made; its users would otherwise run its kernels with none.
    void* trial = setup->mutScratchAlloc();
    if (!trial) {
      releaseScratch();
      return false;
    }
    // Called without a null test: a setup that has mutScratchAlloc must have mutScratchFree as
    // well.
    setup->mutScratchFree(trial);
  }
  // From here on nothing can fail. The defaults go in first, as wire may replace just some of
  // them.
  setDefaultEntries(*this);
  setup->wire(*this);
  mutScratchAllocFn = setup->mutScratchAlloc;
  mutScratchFreeFn = setup->mutScratchFree;
  _info = info(method);
  return true;
}

void Galois16Mul::setupMethod(Galois16Methods requested, const Galois16MethodCatalogue& catalogue,
                              const CpuCapabilities& processor) {
  // A value outside the numbering is set up and described as "Lookup".
  if (requested != GF16_AUTO && !(requested >= 1 && requested < GF16_METHOD_COUNT)) requested = GF16_LOOKUP;
  // A named method that fails is not an error; control falls through to the automatic order, and
  // info().id tells which method was taken.
  if (requested != GF16_AUTO && trySetup(requested, catalogue, processor)) return;
  // The automatic choice: the next row of the decision table whenever a
  // method cannot be set up.
  for (Galois16Methods method : gf16_default_method_order(processor, catalogue.registered(), 1048576, false))
    if (trySetup(method, catalogue, processor)) return;
  // Reached only when every candidate failed. The negated string literal is false, so the
  // assertion fires with its text.
  GF16_ASSERT(!"the lookup method could not be set up");
}

void* Galois16Mul::mutScratch_alloc() const {
  return mutScratchAllocFn ? mutScratchAllocFn() : nullptr;
}

void Galois16Mul::mutScratch_free(void* mutScratch) const {
  if (mutScratch && mutScratchFreeFn) mutScratchFreeFn(mutScratch);
}

// In-place preparation does nothing. Otherwise the buffers must not overlap, as memcpy requires.
void Galois16Mul::_prepare_none(void* dst, const void* src, size_t srcLen) {
  if (dst != src) std::memcpy(dst, src, srcLen);
}

// With sliceLen 10, chunkLen 4, inputPackSize 3 and inputNum 1 there are three chunks, the last 2
// bytes wide, at offsets 4, 16 and 26. If srcLen is 5, the first takes 4 bytes, the second 1 byte
// and 3 zeros, and the third 2 zeros.
void Galois16Mul::_prepare_packed_none(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                       unsigned inputPackSize, unsigned inputNum, size_t chunkLen) {
  GF16_ASSERT(inputNum < inputPackSize);
  GF16_ASSERT(srcLen <= sliceLen);
  GF16_ASSERT(chunkLen <= sliceLen);
  // A zero chunkLen would divide by zero below.
  if (sliceLen == 0 || chunkLen == 0) return;
  // Plain words, one input per interleave group: chunk c of this input is
  // the L bytes at c * chunkLen * inputPackSize + inputNum * L.
  const size_t chunks = (sliceLen + chunkLen - 1) / chunkLen;
  const size_t lastChunkLen = sliceLen - (chunks - 1) * chunkLen;
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  for (size_t c = 0; c < chunks; ++c) {
    const size_t width = c + 1 == chunks ? lastChunkLen : chunkLen;
    // The input's offset within the group uses this chunk's own width, so a short last chunk stays
    // densely packed.
    char* slot = out + c * chunkLen * inputPackSize + inputNum * width;
    const size_t start = c * chunkLen;
    // Testing start first keeps the unsigned srcLen - start from wrapping once the source has run
    // out.
    const size_t data = start >= srcLen ? 0 : (srcLen - start < width ? srcLen - start : width);
    if (data) std::memcpy(slot, in + start, data);
    // Every byte of the slot is written, so nothing left from earlier use of the buffer enters the
    // products.
    if (data < width) std::memset(slot + data, 0, width - data);
  }
}

// Plain words were never converted, so there is nothing to undo.
void Galois16Mul::_finish_none(void*, size_t) {}

// index counts 16-bit words, not bytes: index 3 is bytes 6 and 7. The returned old word lets a
// caller put it back later.
uint16_t Galois16Mul::_replace_word(void* buf, size_t index, uint16_t newWord) {
  uint16_t* words = static_cast<uint16_t*>(buf);
  const uint16_t old = words[index];
  words[index] = newWord;
  return old;
}
