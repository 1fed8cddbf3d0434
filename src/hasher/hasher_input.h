// Streaming file hashers: one pass over a file's bytes yields the whole-file
// MD5 and every block's MD5 and CRC-32. A block is whatever was given between
// two getBlock calls; the caller never passes bytes of two blocks in one
// update.
//
// Objects come from the factory HasherInput_Create (hasher.h), lie at a 16-byte
// boundary and are released with free() without running a destructor, so the
// classes hold no resources. HasherInputPtr does that release.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "hasher/md5.h"

class IHasherInput {
 public:
  IHasherInput();
  IHasherInput(const IHasherInput&) = delete;
  IHasherInput& operator=(const IHasherInput&) = delete;

  // Adds bytes to the whole file and to the current block.
  virtual void update(const void* data, uint64_t length) = 0;
  // Ends the current block: writes its 16-byte MD5 and then its CRC-32
  // (little-endian), both over the block followed by `zeroPad` zero bytes
  // (which do not enter the whole-file MD5). `entry` needs no alignment.
  virtual void getBlock(void* entry, uint64_t zeroPad) = 0;
  // Writes the whole-file MD5; afterwards only reset or release may follow.
  virtual void end(void* md5) = 0;
  virtual void reset() = 0;
  // Makes `target` continue the whole-file MD5 from where the hasher stands.
  virtual void extractFileMD5(MD5Single& target) = 0;
  virtual ~IHasherInput();
};

struct HasherInputRelease {
  void operator()(IHasherInput* hasher) const { std::free(hasher); }
};
using HasherInputPtr = std::unique_ptr<IHasherInput, HasherInputRelease>;

// Allocates `size` bytes at a 16-byte boundary; throws std::bad_alloc when
// memory is exhausted, so a factory never returns null.
void* hasher_allocObject(std::size_t size);

#define PAR2_HASHER_INPUT_MEMBERS(Class)                            \
 public:                                                            \
  static IHasherInput* create();                                    \
  static constexpr bool isAvailable = true;                         \
  Class();                                                          \
  ~Class() override;                                                \
  void update(const void* data, uint64_t length) override;          \
  void getBlock(void* entry, uint64_t zeroPad) override;            \
  void end(void* md5) override;                                     \
  void reset() override;                                            \
  void extractFileMD5(MD5Single& target) override;                  \
                                                                    \
 private:                                                           \
  /* bytes the file chain has not taken; [0] is on the file grid */ \
  alignas(16) uint8_t pendingBuf[128];

#define PAR2_HASHER_INPUT_COUNTERS \
  uint8_t pendingLen;              \
  uint8_t blockOffset;             \
  uint64_t blockBytes;             \
  uint64_t fileBytes;

// "Scalar+Generic": two interleaved scalar MD5 chains, slice-by-4 CRC-32.
class HasherInput_Scalar final : public IHasherInput {
  PAR2_HASHER_INPUT_MEMBERS(HasherInput_Scalar)
  alignas(16) uint32_t blockState[4];
  uint32_t fileState[4];
  uint32_t crcState;
  PAR2_HASHER_INPUT_COUNTERS
};

// "SSE2+Generic": both chains in lanes 0 (block) and 2 (file) of four
// vectors A, B, C, D; slice-by-4 CRC-32.
class HasherInput_SSE final : public IHasherInput {
  PAR2_HASHER_INPUT_MEMBERS(HasherInput_SSE)
  alignas(16) uint32_t md5Lanes[4][4];
  uint32_t crcState;
  PAR2_HASHER_INPUT_COUNTERS
};

// "Scalar+PCLMUL": scalar chains, carry-less-multiply CRC-32.
class HasherInput_ClMulScalar final : public IHasherInput {
  PAR2_HASHER_INPUT_MEMBERS(HasherInput_ClMulScalar)
  alignas(16) uint32_t blockState[4];
  uint32_t fileState[4];
  alignas(16) uint8_t crcFold[64];
  PAR2_HASHER_INPUT_COUNTERS
};

// "SSE2+PCLMUL": vector chains of HasherInput_SSE, carry-less CRC-32.
class HasherInput_ClMulSSE final : public IHasherInput {
  PAR2_HASHER_INPUT_MEMBERS(HasherInput_ClMulSSE)
  alignas(16) uint32_t md5Lanes[4][4];
  alignas(16) uint8_t crcFold[64];
  PAR2_HASHER_INPUT_COUNTERS
};

// "BMI1+PCLMUL": scalar chains with ANDN, carry-less CRC-32 (AVX encodings).
class HasherInput_BMI1 final : public IHasherInput {
  PAR2_HASHER_INPUT_MEMBERS(HasherInput_BMI1)
  alignas(16) uint32_t blockState[4];
  uint32_t fileState[4];
  alignas(16) uint8_t crcFold[64];
  PAR2_HASHER_INPUT_COUNTERS
};

// "AVX512": vector chains with AVX-512VL rotates and three-input logic,
// carry-less CRC-32 with three-input XORs and a byte-masked last load.
class HasherInput_AVX512 final : public IHasherInput {
  PAR2_HASHER_INPUT_MEMBERS(HasherInput_AVX512)
  alignas(16) uint32_t md5Lanes[4][4];
  alignas(16) uint8_t crcFold[64];
  PAR2_HASHER_INPUT_COUNTERS
};

#undef PAR2_HASHER_INPUT_MEMBERS
#undef PAR2_HASHER_INPUT_COUNTERS
