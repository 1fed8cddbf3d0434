// Shared pieces of the scanner tests: a temporary directory, files written
// from byte vectors, and plain reference hashes of a window whose bytes past
// the end of the data count as zeros.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files/diskfile.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"

namespace scanner_test {

using Bytes = std::vector<uint8_t>;

// Byte-at-a-time CRC-32 with a table of its own.
inline uint32_t ReferenceCrc(const uint8_t* data, size_t length) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t reg = i;
      for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? 0xEDB88320u : 0u);
      t[i] = reg;
    }
    return t;
  }();
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) reg = (reg >> 8) ^ table[(reg ^ data[i]) & 0xFF];
  return ~reg;
}

inline MD5Hash ReferenceMd5(const uint8_t* data, size_t length) {
  MD5Single context;
  context.update(data, length);
  MD5Hash hash;
  context.end(hash);
  return hash;
}

// The length bytes of data from offset, zero past its end.
inline Bytes WindowAt(const Bytes& data, uint64_t offset, uint64_t length) {
  Bytes window(length, 0);
  for (uint64_t i = 0; i < length && offset + i < data.size(); ++i) window[i] = data[offset + i];
  return window;
}

inline Bytes RandomBytes(std::mt19937_64& rng, size_t length) {
  Bytes bytes(length);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/par2-scanner-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path = made ? made : "/tmp";
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, const Bytes& data) const {
    const std::string file = path + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return file;
  }

  std::string path;
};

// A DiskFile opened on a file holding data, with its own message streams.
struct OpenFile {
  OpenFile(const TempDir& dir, const std::string& name, const Bytes& data) : diskfile(out, err) {
    const std::string file = dir.Write(name, data);
    EXPECT_TRUE(diskfile.Open(file)) << err.str();
  }
  std::ostringstream out, err;
  DiskFile diskfile;
};

// Every test binary hashes through the process-wide pointers.
class HasherEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { setup_hasher(); }
};

}  // namespace scanner_test
