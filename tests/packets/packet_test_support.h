// Shared helpers of the packet tests: an independent MD5 (OpenSSL) and
// CRC-32, a temporary directory, and reading and writing whole files.
#ifndef PAR2_TESTS_PACKETS_PACKET_TEST_SUPPORT_H
#define PAR2_TESTS_PACKETS_PACKET_TEST_SUPPORT_H

#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "hasher/md5_hash.h"
#include "support/random_bytes.h"

namespace packettest {

using Bytes = std::vector<uint8_t>;

// MD5 by a library that shares no code with ours.
inline MD5Hash ReferenceMd5(const uint8_t* data, size_t length) {
  MD5Hash result;
  unsigned int size = 0;
  if (EVP_Digest(data, length, result.hash, &size, EVP_md5(), nullptr) != 1 || size != 16) {
    throw std::runtime_error("EVP_Digest failed");
  }
  return result;
}

// The range is half open, [from, to), and the SIZE_MAX default stands for the end of the data, so
// ReferenceMd5(packet, 32) hashes byte 32 through the last one. The caller must keep from at or
// below to, because the length is their unsigned difference.
inline MD5Hash ReferenceMd5(const Bytes& data, size_t from = 0, size_t to = SIZE_MAX) {
  if (to == SIZE_MAX) to = data.size();
  return ReferenceMd5(data.data() + from, to - from);
}

// Bitwise CRC-32 (reflected 0xEDB88320), independent of the tool's tables.
inline uint32_t ReferenceCrc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return ~crc;
}

// Bytes that differ from seed to seed and from byte to byte, the same on
// every run.
inline Bytes Contents(uint64_t size, uint32_t seed) {
  const std::string data = par2test::RandomBytes(size_t(size), seed);
  return Bytes(data.begin(), data.end());
}

inline MD5Hash HashAt(const Bytes& data, size_t offset) {
  MD5Hash hash;
  std::memcpy(hash.hash, data.data() + offset, 16);
  return hash;
}

// Each byte is taken modulo 256: seed 1 gives 31, 38, 45 and so on. As 31 is odd, two different
// seeds never give the same first byte, so the hashes of different seeds differ.
inline MD5Hash MakeHash(uint8_t seed) {
  MD5Hash hash;
  for (int i = 0; i < 16; ++i) hash.hash[i] = uint8_t(seed * 31 + i * 7);
  return hash;
}

// Reads little-endian whatever the host's byte order: the loop starts at the highest byte, offset
// + 7, and shifts it up as the lower ones follow.
inline uint64_t U64At(const Bytes& data, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | data[offset + i];
  return value;
}

inline uint32_t U32At(const Bytes& data, size_t offset) {
  return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
         uint32_t(data[offset + 3]) << 24;
}

// Owns a directory on disk. Copies are deleted because the destructor of one copy would remove the
// tree the other still uses.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "par2packets.XXXXXX").string();
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string and is read
    // back only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~TempDir() {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return root + "/" + name; }
  const std::string& path() const { return root; }

 private:
  std::string root;
};

inline void WriteBytes(const std::string& name, const Bytes& data) {
  // Creates the parent directories, so a test may pass a nested name such as "sub/file.dat".
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

inline Bytes ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace packettest

#endif
