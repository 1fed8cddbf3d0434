// Window table and rolling CRC-32: golden constants and the equivalence of the
// one-byte rolling step with a fresh CRC-32 of every window.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hasher/crc32.h"

namespace {

// Bit-at-a-time CRC-32 (reflected 0xEDB88320), independent of the tables.
uint32_t ReferenceCrc(const uint8_t* data, size_t length) {
  // Starting from all ones and inverting at the end means the returned value is the complement of
  // the register, so ~ReferenceCrc(...) gives back the register that the CRCUpdateBlock tests
  // continue from.
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? 0xEDB88320u : 0u);
  }
  return ~reg;
}

uint32_t ReferenceCrc(const std::vector<uint8_t>& data) {
  return ReferenceCrc(data.data(), data.size());
}

TEST(CrcTable, GoldenConstants) {
  EXPECT_EQ(ccitttable.polynomial, 0xEDB88320u);
  EXPECT_EQ(ccitttable.table[0], 0u);
  EXPECT_EQ(ccitttable.table[1], 0x77073096u);
  EXPECT_EQ(ccitttable.table[255], 0x2D02EF8Du);
  // power[k] is x^(8 * 2^k) modulo the polynomial, with x^0 in the top bit: x^8 sits in bit 23,
  // hence 0x00800000. Since x^(2^32) equals x, power[29] is x (bit 30) and power[31] is x^4 (bit
  // 27).
  const struct {
    int index;
    uint32_t value;
  } powers[] = {{0, 0x00800000u},  {1, 0x00008000u},  {2, 0xEDB88320u},
                {29, 0x40000000u}, {30, 0x20000000u}, {31, 0x08000000u}};
  for (const auto& p : powers) EXPECT_EQ(ccitttable.power[p.index], p.value) << "power[" << p.index << "]";
}

TEST(CrcTable, ByteTableMatchesReference) {
  for (uint32_t i = 0; i < 256; ++i) {
    // Feeding byte i into a register of 0 is the table entry.
    uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? 0xEDB88320u : 0u);
    ASSERT_EQ(ccitttable.table[i], reg) << i;
  }
}

TEST(CrcTable, MultiplyHasUnitAndCommutes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const uint32_t a = rng(), b = rng();
    // In reflected bit order 0x80000000 is the polynomial 1, so it must leave the other factor
    // unchanged.
    EXPECT_EQ(CRCMultiply(a, 0x80000000u), a);
    EXPECT_EQ(CRCMultiply(a, b), CRCMultiply(b, a));
  }
}

TEST(CrcUpdateBlock, CountsReduceModuloTheOrderOfX) {
  const uint32_t registers[] = {0u, 1u, 0xFFFFFFFFu, 0x12345678u, 0x80000000u};
  for (uint32_t r : registers) {
    EXPECT_EQ(CRCUpdateBlock(r, 0), r);
    // Appending n zero bytes multiplies the register by x^(8n), and x has order 2^32 - 1, so that
    // count changes nothing. The counts below exceed 32 bits and must not be cut before they are
    // reduced.
    EXPECT_EQ(CRCUpdateBlock(r, 4294967295ull), r);
    EXPECT_EQ(CRCUpdateBlock(r, 4294967296ull), CRCUpdateBlock(r, 1));
    EXPECT_EQ(CRCUpdateBlock(r, 4294967295ull * 3 + 17), CRCUpdateBlock(r, 17));
  }
}

TEST(CrcUpdateBlock, EqualsAppendingZeroBytes) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The inner complement undoes the final inversion, and the outer one applies it again after the
  // five zero bytes.
  EXPECT_EQ(~CRCUpdateBlock(~ReferenceCrc(abc, 3), 5), 0xEB2A5F74u);

  std::mt19937 rng(11);
  const size_t counts[] = {0, 1, 3, 4, 63, 64, 65, 1000, 4096, 65537};
  for (size_t dataLength : {size_t(0), size_t(1), size_t(7), size_t(100)}) {
    std::vector<uint8_t> data(dataLength);
    for (auto& b : data) b = uint8_t(rng());
    for (size_t n : counts) {
      std::vector<uint8_t> padded(data);
      padded.resize(dataLength + n, 0);
      EXPECT_EQ(~CRCUpdateBlock(~ReferenceCrc(data), n), ReferenceCrc(padded))
          << "data " << dataLength << " zeros " << n;
    }
  }
}

TEST(WindowTable, GoldenValuesForFourBytes) {
  uint32_t table[256];
  GenerateWindowTable(4, table);
  // Entry 0 is not zero: the roll works on finished CRCs, so even a dropped zero byte must cancel
  // a constant left by the inversions.
  EXPECT_EQ(table[0], 0x1899D7FEu);
  EXPECT_EQ(table[1], 0x25F9FE4Eu);
  EXPECT_EQ(table[255], 0xD2FD1072u);
}

// Rolling from the first window's CRC gives, at every step, the CRC-32 of the
// window at that offset.
class RollingWindow : public ::testing::TestWithParam<uint64_t> {};

TEST_P(RollingWindow, EqualsFreshCrcAtEveryOffset) {
  const uint64_t w = GetParam();
  uint32_t table[256];
  GenerateWindowTable(w, table);

  std::mt19937 rng{static_cast<unsigned>(w)};
  std::vector<uint8_t> buffer(w + 3000);
  for (auto& b : buffer) b = uint8_t(rng());
  // Runs of zeros and of 0xFF exercise the all-equal table entries.
  std::fill(buffer.begin() + 100, buffer.begin() + 100 + std::min<uint64_t>(w + 50, 900), 0);
  // The fills never overlap: the zeros end by offset 1000, and this run starts at w + 2600.
  std::fill(buffer.end() - 400, buffer.end() - 200, 0xFF);

  uint32_t crc = ReferenceCrc(buffer.data(), w);
  for (size_t s = 1; s + w <= buffer.size(); ++s) {
    // At s = 1 with w = 4, buffer[4] enters and buffer[0] leaves. Each step builds on the last
    // result, so one wrong step would spoil those after it.
    crc = CRCSlideByte(crc, buffer[s + w - 1], buffer[s - 1], table);
    ASSERT_EQ(crc, ReferenceCrc(buffer.data() + s, w)) << "window " << w << " step " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RollingWindow, ::testing::Values(1, 4, 1000, 4096),
                         [](const auto& info) { return "w" + std::to_string(info.param); });

}  // namespace
