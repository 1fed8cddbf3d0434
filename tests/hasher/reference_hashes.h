// Plain textbook MD5 and bitwise CRC-32, written independently of the
// library (MD5 constants from the sine formula of RFC 1321), as the reference
// every member is compared with.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hasher/md5_hash.h"

namespace reference {

// s must be from 1 to 31, since a shift by 32 is undefined; the MD5 table uses 4 to 23.
inline uint32_t rotl(uint32_t x, int s) {
  return (x << s) | (x >> (32 - s));
}

// `zeroPad` zero bytes are hashed as part of the message and count in its length, which gives the
// hash of a short last block filled up to full size.
inline MD5Hash md5(const uint8_t* data, std::size_t length, std::size_t zeroPad = 0) {
  static const int shifts[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                                 14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                 4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
  uint32_t k[64];
  // The sine's magnitude stays below 1, so the product is under 2^32 and fits the cast.
  for (int i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  std::vector<uint8_t> message(data, data + length);
  message.resize(length + zeroPad, 0);
  const uint64_t bits = uint64_t(message.size()) * 8;
  // The marker byte is added even to a full block. 131 bytes become 132, zeros bring them to 184,
  // and the 8 length bytes make 192, three whole blocks.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t off = 0; off < message.size(); off += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(message[off + 4 * i]) | uint32_t(message[off + 4 * i + 1]) << 8 |
             uint32_t(message[off + 4 * i + 2]) << 16 | uint32_t(message[off + 4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t next = b + rotl(a + f + k[i] + w[g], shifts[i]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  MD5Hash out;
  // Copies the words as they lie in memory, which is MD5's low-byte-first order on a little-endian
  // host.
  std::memcpy(out.hash, h, 16);
  return out;
}

inline uint32_t crc32(const uint8_t* data, std::size_t length, std::size_t zeroPad = 0) {
  uint32_t reg = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length + zeroPad; ++i) {
    // Past the data a zero byte is fed in, so the register still goes through its eight shifts.
    reg ^= i < length ? data[i] : 0;
    // 0 - 1 wraps to all ones, so the polynomial is applied just when the bit shifted out is set.
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
  }
  return ~reg;
}

inline std::string hex(const MD5Hash& h) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : h.hash) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Deterministic test bytes.
inline std::vector<uint8_t> pattern(std::size_t length, uint32_t seed = 1) {
  std::vector<uint8_t> v(length);
  // The xorshift steps below would never leave a zero state; the added constant keeps seed 0 away
  // from it.
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 11);
  }
  return v;
}

}  // namespace reference
