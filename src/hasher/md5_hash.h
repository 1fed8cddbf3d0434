// A 16-byte MD5 digest.
#pragma once
#include <cstdint>
#include <cstring>

struct MD5Hash {
  uint8_t hash[16] = {};

  bool operator==(const MD5Hash& other) const { return std::memcmp(hash, other.hash, 16) == 0; }
  bool operator!=(const MD5Hash& other) const { return !(*this == other); }
  // Digests are ordered as unsigned bytes compared from the last byte down to
  // the first (the order in which recovery sets list their file ids).
  bool operator<(const MD5Hash& other) const {
    for (int i = 15; i >= 0; --i) {
      if (hash[i] != other.hash[i]) return hash[i] < other.hash[i];
    }
    return false;
  }
  bool operator>(const MD5Hash& other) const { return other < *this; }
  bool operator<=(const MD5Hash& other) const { return !(other < *this); }
  bool operator>=(const MD5Hash& other) const { return !(*this < other); }
};
static_assert(sizeof(MD5Hash) == 16, "MD5Hash is exactly the 16 digest bytes");
