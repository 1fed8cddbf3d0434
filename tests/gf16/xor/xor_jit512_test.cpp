// "Xor-Jit (AVX512)" without an AVX-512 processor: the loop head and bodies
// byte for byte where the encoding is fixed, the longest bodies over every
// coefficient, objdump's reading of sample programs against the test
// interpreter's, and the programs the kernels' drivers place in the page run
// by the interpreter against the shift-and-XOR reference: every coefficient
// in every single-input mode, and the multi-region and packed groupings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor_avx512.h"
#include "support/gf16_reference.h"
#include "support/temp_dir.h"
#include "code_bytes.h"
#include "xor_jit512_interpreter.h"
#include "xor_jit_support.h"
#include "xor_support.h"

namespace {

using gf16test::AlignedBuffer;

constexpr size_t kBlock = 1024;

using jittest::Page;
using jittest::planes;
using jittest::Scratch;

Scratch makeScratch(int jitOpt) {
  return Scratch(gf16_xor_jit_init_avx512(static_cast<int>(GF16_POLYNOMIAL), jitOpt));
}

// A scratch whose product by 1 has the given rows for one pair and the
// identity elsewhere.
Scratch scratchWithPair(int pair, uint16_t even, uint16_t odd) {
  return jittest::withPairRows(makeScratch(0), pair, even, odd);
}

const char* const kLoopHead =
    "48 05 00 04 00 00  48 81 C2 00 04 00 00"
    "  62 E1 7D 48 6F 4A 01  62 E1 7D 48 6F 52 02  62 E1 7D 48 6F 5A 03  62 E1 7D 48 6F 62 04"
    "  62 E1 7D 48 6F 6A 05  62 E1 7D 48 6F 72 06  62 E1 7D 48 6F 7A 07  62 61 7D 48 6F 42 08"
    "  62 61 7D 48 6F 4A 09  62 61 7D 48 6F 52 0A  62 61 7D 48 6F 5A 0B  62 61 7D 48 6F 62 0C"
    "  62 61 7D 48 6F 6A 0D  62 61 7D 48 6F 72 0E  62 61 7D 48 6F 7A 0F";

TEST(XorJit512Scratch, FieldsMatricesAndPage) {
  const Scratch s = makeScratch(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.get()) % 32, 0u);
  EXPECT_EQ(s->jitOpt, 1);
  EXPECT_EQ(s->prologueLen, 118);
  uint8_t rows[2048];
  gf16_xor_jit_fill_rows(rows, static_cast<int>(GF16_POLYNOMIAL));
  EXPECT_EQ(0, std::memcmp(rows, s->matrices, sizeof rows));

  uint8_t head[160];
  ASSERT_EQ(gf16_xor_jit_write_prologue_avx512(head), 118u);
  EXPECT_EQ(range(head, head + 118), hexBytes(kLoopHead));
  if (!cpu_rwx_memory_available()) GTEST_SKIP() << "no writable and executable memory";
  const Page page(gf16_xor_jit_init_mut_avx512());
  ASSERT_TRUE(page);
  jittest::expectFreshPage(*page, 8192);
  const uint8_t* code = static_cast<const uint8_t*>(page->writeView);
  EXPECT_EQ(range(code, code + 118), hexBytes(kLoopHead));
}

// The entry sets all eight pointer registers: a program without vector
// instructions stores rcx, rdx, rsi, rdi, r8, r9 and r10 through rax.
TEST(XorJit512Entry, SetsEveryPointerRegister) {
  if (!cpu_rwx_memory_available()) GTEST_SKIP() << "no writable and executable memory";
  const Page page(gf16_xor_jit_init_mut_avx512());
  ASSERT_TRUE(page);
  const std::vector<uint8_t> program =
      hexBytes("48 89 08  48 89 50 08  48 89 70 10  48 89 78 18  4C 89 40 20  4C 89 48 28  4C 89 50 30  C3");
  std::memcpy(page->writeView, program.data(), program.size());
  uint64_t stored[7] = {};
  const uint64_t registers[8] = {reinterpret_cast<uintptr_t>(stored), 11, 22, 33, 44, 55, 66, 77};
  gf16_xor_jit_enter_registers(page->execView, registers);
  const uint64_t expected[7] = {11, 22, 33, 44, 55, 66, 77};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(stored[i], expected[i]) << i;
}

// Bodies whose bytes the encoding fixes: a pair with three common inputs,
// the displacement forms of the multiply-add chains, coefficient 1, and the
// prefetch step in front of the multiply-add body.
TEST(XorJit512Generator, WorkedBodies) {
  uint8_t out[2048];
  struct PairCase {
    int mode;
    uint16_t even, odd;
    const char* bytes;  // the pair's code, after plane 0's load and pair 0
  };
  const PairCase cases[] = {
      // Common 0, 1, 11 into zmm3; even zmm20, zmm26, zmm30, zmm3; odd
      // zmm18, zmm21, zmm28, zmm31, zmm3.
      {0, planes({0, 1, 4, 10, 11, 14}), planes({0, 1, 2, 5, 11, 12, 15}),
       "62 B1 7D 48 6F D8  62 93 75 40 25 DB 96  62 91 5D 40 EF CA  62 F3 0D 40 25 CB 96  62 F1 7D 48 7F 48 02"
       "  62 B1 7D 48 6F D2  62 93 55 40 25 D4 96  62 F3 05 40 25 D3 96  62 F1 7D 48 7F 50 03"},
      // Multiply-add: a ternary XOR of an input plane with [rax + 128]
      // writes its zero-free displacement; the odd chain is one vpxord.
      {1, planes({3, 5}), planes({7}),
       "62 B1 7D 48 6F CB  62 F3 55 40 25 48 02 96  62 F1 45 40 EF 50 03  62 F1 7D 48 7F 48 02"
       "  62 F1 7D 48 7F 50 03"},
      // An even row made of the two common inputs only is stored from zmm3.
      {0, planes({2, 4}), planes({2, 4, 9}),
       "62 B1 6D 40 EF DC  62 F1 7D 48 7F 58 02  62 F1 35 40 EF D3  62 F1 7D 48 7F 50 03"},
  };
  for (const PairCase& c : cases) {
    const Scratch s = scratchWithPair(1, c.even, c.odd);
    gf16_xor_jit_emit_avx512(s.get(), out, 1, c.mode, 0);
    // Plane 0's load, then pair 0 (stores of zmm16 and zmm17, or in
    // multiply-add the moves, XORs with the destination and the stores).
    const size_t pair0 = c.mode == 1 ? 6 + 6 + 7 + 6 + 7 : 6 + 6 + 7;
    const std::vector<uint8_t> bytes = hexBytes(c.bytes);
    EXPECT_EQ(range(out + pair0, out + pair0 + bytes.size()), bytes) << c.even << " " << c.odd;
  }
  {
    // Pair 0 of multiply-add: a ternary XOR with zmm3 and [rax] writes no
    // displacement; with an input plane it writes a zero one.
    const Scratch common = scratchWithPair(0, planes({2, 4, 6}), planes({2, 4}));
    gf16_xor_jit_emit_avx512(common.get(), out, 1, 1, 0);
    std::vector<uint8_t> bytes = hexBytes(
        "62 B1 6D 40 EF DC  62 B1 7D 48 6F CE  62 F3 65 48 25 08 96  62 F1 65 48 EF 50 01  62 F1 7D 48 7F 08"
        "  62 F1 7D 48 7F 50 01");
    EXPECT_EQ(range(out + 6, out + 6 + bytes.size()), bytes);
    const Scratch plain = scratchWithPair(0, planes({3, 5}), planes({7}));
    gf16_xor_jit_emit_avx512(plain.get(), out, 1, 1, 0);
    bytes = hexBytes("62 B1 7D 48 6F CB  62 F3 55 40 25 48 00 96");
    EXPECT_EQ(range(out + 6, out + 6 + bytes.size()), bytes);
  }
  // Coefficient 1: plane 0's load and sixteen stores.
  const Scratch s = makeScratch(0);
  std::string expected = "62 E1 7D 48 6F 02  62 E1 7D 48 7F 00";
  for (int k = 1; k < 16; ++k) {
    char insn[40];
    std::snprintf(insn, sizeof insn, "  62 %02X 7D 48 7F %02X %02X", k < 8 ? 0xE1 : 0x61, 0x40 + 8 * (k % 8), k);
    expected += insn;
  }
  expected += "  48 39 C8 0F 8C";
  uint8_t* end = gf16_xor_jit_emit_avx512(s.get(), out, 1, 0, 0);
  EXPECT_EQ(range(out, end), hexBytes(expected));

  uint8_t plainBody[2048], prefetching[2048];
  uint8_t* plainEnd = gf16_xor_jit_emit_avx512(s.get(), plainBody, 0x1234, 1, 0);
  uint8_t* pfEnd = gf16_xor_jit_emit_avx512(s.get(), prefetching, 0x1234, 1, 2);
  EXPECT_EQ(range(prefetching, prefetching + 50),
            hexBytes("48 81 C6 00 02 00 00  0F 18 56 80  0F 18 56 C0  0F 18 16  0F 18 56 40"
                     "  0F 18 96 80 00 00 00  0F 18 96 C0 00 00 00  0F 18 96 00 01 00 00  0F 18 96 40 01 00 00"));
  EXPECT_EQ(range(prefetching + 50, pfEnd), range(plainBody, plainEnd));
}

// The per-input code of the multi-region programs and a group's frame.
TEST(XorJit512Generator, WorkedMultiRegionCode) {
  uint8_t out[4096];
  const Scratch s = makeScratch(0);
  // Coefficient 0: the first input starts the accumulators from the
  // destination; a further one adds nothing.
  uint8_t* end = gf16_xor_jit_emit_multi_avx512(s.get(), out, 2, 0, 2);
  ASSERT_EQ(end - out, 6 + 15 * 7);
  EXPECT_EQ(range(out, out + 13), hexBytes("62 F1 7D 48 6F 00  62 71 7D 48 6F 40 01"));
  EXPECT_EQ(range(out + 6 + 14 * 7, end), hexBytes("62 71 7D 48 6F 78 0F"));
  EXPECT_EQ(gf16_xor_jit_emit_multi_avx512(s.get(), out, 6, 0, 1), out);

  // Coefficient 1, pair 0: plane 0 alone into zmm0, plane 1 into zmm8.
  end = gf16_xor_jit_emit_multi_avx512(s.get(), out, 6, 1, 1);
  EXPECT_EQ(range(out, out + 12), hexBytes("62 B1 7D 48 EF 06  62 31 3D 48 EF C1"));
  end = gf16_xor_jit_emit_multi_avx512(s.get(), out, 2, 1, 2);
  EXPECT_EQ(range(out, out + 19), hexBytes("62 E1 7D 48 6F 02  62 F1 7D 40 EF 00  62 71 75 40 EF 40 01"));
  // From r8 plane 0 is [r8] (stored B bit clear).
  end = gf16_xor_jit_emit_multi_avx512(s.get(), out, 8, 1, 1);
  EXPECT_EQ(range(out, out + 6), hexBytes("62 91 7D 48 EF 00"));

  // A group of two from rdx and rsi: input 1's pointer advance and loads,
  // the sixteen stores and the loop end.
  const uint16_t coefs[2] = {0, 0};
  end = gf16_xor_jit512_write_group(s.get(), out, coefs, 2, false, 2);
  const uint8_t* input1 = out + 6 + 15 * 7;
  std::string loads = "48 81 C6 00 04 00 00";
  for (int q = 1; q < 16; ++q) {
    char insn[40];
    std::snprintf(insn, sizeof insn, " 62 %02X 7D 48 6F %02X %02X", q < 8 ? 0xE1 : 0x61, 0x40 + 8 * (q % 8) + 6, q);
    loads += insn;
  }
  EXPECT_EQ(range(input1, input1 + 112), hexBytes(loads));
  std::string stores = "62 F1 7D 48 7F 00";
  for (int k = 1; k < 16; ++k) {
    char insn[40];
    std::snprintf(insn, sizeof insn, " 62 %02X 7D 48 7F %02X %02X", k % 2 ? 0x71 : 0xF1, 0x40 + 8 * (k / 2), k);
    stores += insn;
  }
  stores += " 48 39 C8 0F 8C";
  EXPECT_EQ(range(input1 + 112, end), hexBytes(stores));
  // r8 as the pointer of input 3.
  const uint16_t four[4] = {0, 0, 0, 0};
  end = gf16_xor_jit512_write_group(s.get(), out, four, 4, false, 4);
  const uint8_t* input3 = out + 6 + 15 * 7 + 2 * 112;
  EXPECT_EQ(range(input3, input3 + 21), hexBytes("49 81 C0 00 04 00 00  62 C1 7D 48 6F 48 01  62 C1 7D 48 6F 50 02"));
  EXPECT_EQ(range(input3 + 7 + 7 * 7, input3 + 7 + 8 * 7), hexBytes("62 41 7D 48 6F 40 08"));
  // Packed: every input from rdx; five of a group of six skip one member.
  const uint16_t five[5] = {0, 0, 0, 0, 0};
  end = gf16_xor_jit512_write_group(s.get(), out, five, 5, true, 6);
  const uint8_t* skip = out + 6 + 15 * 7 + 4 * 112;
  EXPECT_EQ(range(out + 111, out + 111 + 7), hexBytes("48 81 C2 00 04 00 00"));
  EXPECT_EQ(range(skip, skip + 7), hexBytes("48 81 C2 00 04 00 00"));
  EXPECT_EQ(end - out, 111 + 4 * 112 + 7 + 116);
}

// Over all 65535 coefficients: the longest bodies; a group of six inputs of
// the longest codes with the loop-head tail fits the staging buffer.
TEST(XorJit512Generator, LongestBodiesAndGroups) {
  const Scratch s = makeScratch(0);
  const std::array<size_t, 3> longest = jittest::longestBodies(gf16_xor_jit_emit_avx512, s.get());
  uint8_t out[8192];
  size_t longestMulti[2] = {0, 0};
  uint16_t worstAdd = 1, worstFirst = 1;
  for (uint32_t c = 1; c < 65536; ++c) {
    const uint16_t coef = static_cast<uint16_t>(c);
    const size_t first = static_cast<size_t>(gf16_xor_jit_emit_multi_avx512(s.get(), out, 9, coef, 2) - out);
    const size_t further = static_cast<size_t>(gf16_xor_jit_emit_multi_avx512(s.get(), out, 9, coef, 1) - out);
    if (first > longestMulti[0]) longestMulti[0] = first, worstFirst = coef;
    if (further > longestMulti[1]) longestMulti[1] = further, worstAdd = coef;
  }
  EXPECT_EQ(longest[0], 644u);
  EXPECT_EQ(longest[1], 722u);
  EXPECT_EQ(longest[2], 772u);
  EXPECT_EQ(longestMulti[0], 600u);
  EXPECT_EQ(longestMulti[1], 526u);
  for (bool packed : {false, true}) {
    const uint16_t coefs[6] = {worstFirst, worstAdd, worstAdd, worstAdd, worstAdd, worstAdd};
    const size_t len = static_cast<size_t>(gf16_xor_jit512_write_group(s.get(), out, coefs, 6, packed, 6) - out);
    EXPECT_EQ(len, 600 + 5 * (112 + 526) + 116u);
    EXPECT_LE(22 + len + 5, kXorJit512Staging);
    EXPECT_LE(118 + len + 5, kXorJit512PageLength);
  }
}

std::string collapse(const std::string& text) {
  std::string out;
  bool space = false;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

// objdump reads sample programs (loop head, body, loop end) as the expected
// mnemonics only, every instruction as the test interpreter reads it.
TEST(XorJit512Generator, ObjdumpAgreesWithTheInterpreter) {
  if (std::system("objdump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const Scratch s = makeScratch(0);
  par2test::TempDir dir;
  std::mt19937 rng(51);
  const std::vector<uint16_t> coefs = jittest::sampleCoefficients(rng, 10);
  struct Program {
    std::string name;
    std::vector<uint8_t> code;
  };
  std::vector<Program> programs;
  auto finish = [](std::vector<uint8_t>& code, uint8_t* start, uint8_t* end) {
    code.assign(start, jittest::closeLoop(start, end));
  };
  for (uint16_t coef : coefs) {
    for (int mode = 0; mode < 3; ++mode) {
      uint8_t buf[2048];
      const size_t head = gf16_xor_jit_write_prologue_avx512(buf);
      uint8_t* end = gf16_xor_jit_emit_avx512(s.get(), buf + head, coef, jittest::kBodyModes[mode][0],
                                              jittest::kBodyModes[mode][1]);
      programs.push_back({"coef " + std::to_string(coef) + " mode " + std::to_string(mode), {}});
      finish(programs.back().code, buf, end);
    }
    for (unsigned n : {1u, 6u}) {
      uint8_t buf[8192];
      const size_t head = gf16_xor_jit_write_prologue_avx512(buf);
      const uint16_t group[6] = {coef, static_cast<uint16_t>(coef * 3u), 0, static_cast<uint16_t>(coef ^ 0x5A5A),
                                 1,    static_cast<uint16_t>(rng())};
      for (bool packed : {false, true}) {
        uint8_t* end = gf16_xor_jit512_write_group(s.get(), buf + head, group, n, packed, 6);
        programs.push_back(
            {"group of " + std::to_string(n) + (packed ? " packed" : "") + " coef " + std::to_string(coef), {}});
        finish(programs.back().code, buf, end);
      }
    }
  }
  const std::set<std::string> allowed = {"vmovdqa32", "vpxord", "vpternlogd", "prefetcht1", "add", "cmp", "jl", "ret"};
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    jit512::Interpreter reader;
    size_t at = 0;
    for (const ListedInstruction& listed : listInstructions(dir.path(), p.code.data(), p.code.data() + p.code.size())) {
      const size_t offset = listed.offset;
      const std::string insn = collapse(listed.text);
      const std::string mnemonic = insn.substr(0, insn.find(' '));
      ASSERT_EQ(offset, at) << insn;
      EXPECT_TRUE(allowed.count(mnemonic)) << "unexpected instruction " << insn;
      size_t length = 0;
      const std::string ours = reader.describe(p.code.data(), p.code.size(), at, &length);
      ASSERT_FALSE(ours.empty()) << reader.error;
      if (mnemonic == "jl")
        EXPECT_EQ(ours, "jl");
      else
        EXPECT_EQ(ours, insn) << "at " << at;
      at += length;
    }
    EXPECT_EQ(at, p.code.size()) << "objdump stopped early";
  }
}

// Stand-ins for the kernels' copy and entry: the copy is recorded, the
// program runs in the interpreter over the regions a test names.
struct Harness {
  struct Copy {
    size_t pageOffset, bytes;
    int nonTemporal;
  };
  std::vector<Copy> copies;
  std::vector<jit512::Region> regions;
  std::vector<uint64_t> prefetches;
  const XorJitPage* page = nullptr;
  bool ran = false;
  std::string error;
};
Harness* gHarness = nullptr;

void recordCopy(uint8_t* to, const uint8_t* from, size_t bytes, int nonTemporal) {
  gHarness->copies.push_back(
      {static_cast<size_t>(to - static_cast<uint8_t*>(gHarness->page->writeView)), bytes, nonTemporal});
  std::memcpy(to, from, bytes);
}

void interpret(const void* code, const uint64_t* registers) {
  jit512::Interpreter it;
  it.regions = gHarness->regions;
  const int order[8] = {jit512::kRax, jit512::kRcx, jit512::kRdx, jit512::kRsi,
                        jit512::kRdi, jit512::kR8,  jit512::kR9,  jit512::kR10};
  for (int i = 0; i < 8; ++i) it.gpr[order[i]] = registers[i];
  const uint8_t* page = static_cast<const uint8_t*>(gHarness->page->execView);
  EXPECT_EQ(static_cast<const uint8_t*>(code), page);
  gHarness->ran = true;
  if (!it.run(page, gHarness->page->length)) gHarness->error = it.error;
  gHarness->prefetches = it.prefetches;
}

const XorJit512Platform kInterpreted = {recordCopy, interpret};

// A page the interpreter reads: the real page maker where it can map one,
// else plain memory with the same head.
struct TestPage {
  std::vector<uint8_t> memory;
  XorJitPage record{};
  Page real;
  TestPage() {
    if (cpu_rwx_memory_available()) real.reset(gf16_xor_jit_init_mut_avx512());
    if (!real) {
      memory.assign(kXorJit512PageLength + 64, 0);
      uint8_t* base = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
      record = {base, base, kXorJit512PageLength};
      gf16_xor_jit_write_prologue_avx512(base);
    }
  }
  XorJitPage* get() { return real ? real.get() : &record; }
};

class XorJit512Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    gHarness = &harness;
    harness.page = page.get();
  }
  void TearDown() override { gHarness = nullptr; }
  void allow(const uint8_t* base, size_t len) { harness.regions.push_back({const_cast<uint8_t*>(base), len}); }
  bool ranCleanly() {
    const bool ok = harness.ran && harness.error.empty();
    if (!ok) ADD_FAILURE() << (harness.ran ? harness.error : std::string("the program was not run"));
    harness.ran = false;
    harness.error.clear();
    return ok;
  }
  Harness harness;
  TestPage page;
};

std::vector<uint16_t> randomWords(size_t n, std::mt19937& rng) {
  std::vector<uint16_t> w(n);
  for (auto& x : w) x = static_cast<uint16_t>(rng());
  return w;
}

std::vector<uint8_t> planesOf(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> plain(words.size() * 2);
  std::memcpy(plain.data(), words.data(), plain.size());
  return xortest::toPlanes(plain, 64, words.size() / 512);
}

// Every coefficient, in every body (multiply out of place and in place,
// multiply-add with and without prefetching) and jitOpt, 1 to 3 blocks.
TEST_F(XorJit512Programs, EveryCoefficientInEveryMode) {
  constexpr size_t kMaxBlocks = 3;
  const size_t maxLen = kMaxBlocks * kBlock;
  std::mt19937 rng(52);
  const std::vector<uint16_t> words = randomWords(maxLen / 2, rng), base = randomWords(maxLen / 2, rng);
  const std::vector<uint8_t> src = planesOf(words), baseLayout = planesOf(base);
  AlignedBuffer in(maxLen, 64), out(maxLen, 64);
  std::memcpy(in.get(), src.data(), maxLen);
  allow(in.get(), maxLen);
  allow(out.get(), maxLen);
  Scratch scratches[4] = {makeScratch(0), makeScratch(1), makeScratch(2), makeScratch(3)};
  std::vector<uint16_t> product(maxLen / 2), sum(maxLen / 2);
  for (uint32_t c = 1; c < 65536; ++c) {
    const uint16_t coef = static_cast<uint16_t>(c);
    const size_t len = (1 + c % kMaxBlocks) * kBlock;
    const XorJitScratch* s = scratches[(c / kMaxBlocks) % 4].get();
    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < len / 2; ++i) {
      product[i] = ref(words[i]);
      sum[i] = static_cast<uint16_t>(product[i] ^ base[i]);
    }
    const std::vector<uint8_t> expected = planesOf(std::vector<uint16_t>(product.begin(), product.begin() + len / 2));
    const std::vector<uint8_t> expectedSum = planesOf(std::vector<uint16_t>(sum.begin(), sum.begin() + len / 2));
    SCOPED_TRACE(testing::Message() << "coefficient " << coef << " jitOpt " << s->jitOpt << " blocks " << len / kBlock);

    gf16_xor_jit512_run(kInterpreted, s, out.get(), in.get(), len, coef, page.get(), XorJit512Body::Mul, nullptr);
    ASSERT_TRUE(ranCleanly());
    ASSERT_EQ(0, std::memcmp(out.get(), expected.data(), len)) << "multiply";
    std::memcpy(out.get(), src.data(), len);
    gf16_xor_jit512_run(kInterpreted, s, out.get(), out.get(), len, coef, page.get(), XorJit512Body::Mul, nullptr);
    ASSERT_TRUE(ranCleanly());
    ASSERT_EQ(0, std::memcmp(out.get(), expected.data(), len)) << "multiply in place";
    for (XorJit512Body body : {XorJit512Body::MulAdd, XorJit512Body::MulAddPrefetch}) {
      std::memcpy(out.get(), baseLayout.data(), len);
      gf16_xor_jit512_run(kInterpreted, s, out.get(), in.get(), len, coef, page.get(), body, src.data());
      ASSERT_TRUE(ranCleanly());
      ASSERT_EQ(0, std::memcmp(out.get(), expectedSum.data(), len)) << "multiply-add";
      if (body == XorJit512Body::MulAddPrefetch) {
        // 512 bytes per block from the prefetch pointer on, in 64-byte lines.
        ASSERT_EQ(harness.prefetches.size(), 8 * len / kBlock);
        for (size_t i = 0; i < harness.prefetches.size(); ++i)
          ASSERT_EQ(harness.prefetches[i], reinterpret_cast<uintptr_t>(src.data()) + 64 * i);
      }
    }
  }
}

// Staged writes copy whole 64-byte steps from the head's last 32-byte
// boundary, non-temporal for jitOpt 1, and leave the loop head intact;
// coefficient 0 writes no code.
TEST_F(XorJit512Programs, StagingAndZeroCoefficient) {
  std::mt19937 rng(53);
  AlignedBuffer in(2 * kBlock, 64), out(2 * kBlock, 64);
  gf16test::fillRandom(in.get(), 2 * kBlock, rng);
  allow(in.get(), 2 * kBlock);
  allow(out.get(), 2 * kBlock);
  const uint8_t* code = static_cast<const uint8_t*>(page.get()->writeView);
  for (int opt = 0; opt < 4; ++opt) {
    SCOPED_TRACE(testing::Message() << "jitOpt " << opt);
    const Scratch s = makeScratch(opt);
    harness.copies.clear();
    const std::vector<uint8_t> before = range(code, code + kXorJit512PageLength);
    gf16test::fillRandom(out.get(), 2 * kBlock, rng);
    const std::vector<uint8_t> dstBefore = range(out.get(), out.get() + 2 * kBlock);
    for (XorJit512Body body : {XorJit512Body::MulAdd, XorJit512Body::MulAddPrefetch})
      gf16_xor_jit512_run(kInterpreted, s.get(), out.get(), in.get(), 2 * kBlock, 0, page.get(), body, in.get());
    EXPECT_EQ(range(out.get(), out.get() + 2 * kBlock), dstBefore);
    gf16_xor_jit512_run(kInterpreted, s.get(), out.get(), in.get(), 2 * kBlock, 0, page.get(), XorJit512Body::Mul,
                        nullptr);
    EXPECT_EQ(std::count(out.get(), out.get() + 2 * kBlock, 0), static_cast<long>(2 * kBlock));
    EXPECT_EQ(range(code, code + kXorJit512PageLength), before) << "coefficient 0 wrote the page";
    EXPECT_FALSE(harness.ran);

    const uint16_t coefs[3] = {0x4321, 7, 0xFFFF};
    const void* sources[3] = {in.get(), in.get(), in.get()};
    gf16_xor_jit512_run(kInterpreted, s.get(), out.get(), in.get(), 2 * kBlock, 0x4321, page.get(), XorJit512Body::Mul,
                        nullptr);
    EXPECT_TRUE(ranCleanly());
    gf16_xor_jit512_run_multi(kInterpreted, s.get(), 3, 0, out.get(), sources, 2 * kBlock, coefs, page.get());
    EXPECT_TRUE(ranCleanly());
    EXPECT_EQ(range(code, code + 118), hexBytes(kLoopHead));
    if (opt == 1 || opt == 2) {
      ASSERT_FALSE(harness.copies.empty());
      for (const Harness::Copy& copy : harness.copies) {
        EXPECT_EQ(copy.pageOffset, 96u);
        EXPECT_EQ(copy.bytes % 64, 0u);
        EXPECT_EQ(copy.nonTemporal, opt == 1 ? 1 : 0);
      }
    } else {
      EXPECT_TRUE(harness.copies.empty());
    }
  }
}

// dst ^= sum of coefs[i] * input i, in the layout, by the model.
std::vector<uint8_t> expectedSum(const std::vector<std::vector<uint16_t>>& inputs, const uint16_t* coefs,
                                 unsigned regions, const std::vector<uint16_t>& base) {
  std::vector<uint16_t> sum = base;
  for (unsigned r = 0; r < regions; ++r) {
    const gf16ref::Multiplier ref(coefs[r]);
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = static_cast<uint16_t>(sum[i] ^ ref(inputs[r][i]));
  }
  return planesOf(sum);
}

// Every coefficient once as the first input of a group (accumulators started
// from the destination) and once as a further input, by both drivers.
TEST_F(XorJit512Programs, EveryCoefficientInAGroup) {
  std::mt19937 rng(57);
  std::vector<std::vector<uint16_t>> words = {randomWords(kBlock / 2, rng), randomWords(kBlock / 2, rng)};
  const std::vector<uint16_t> base = randomWords(kBlock / 2, rng);
  const std::vector<uint8_t> baseLayout = planesOf(base);
  AlignedBuffer inputs(2 * kBlock, 64), packed(2 * kBlock, 64), dst(kBlock, 64);
  for (size_t r = 0; r < 2; ++r) {
    const std::vector<uint8_t> layout = planesOf(words[r]);
    std::memcpy(inputs.get() + r * kBlock, layout.data(), kBlock);
    // Two inputs of one block form one interleave group: blocks alternate.
    std::memcpy(packed.get() + xortest::interleavedOffset(kBlock, kBlock, 2, static_cast<unsigned>(r), 0, kBlock, 6),
                layout.data(), kBlock);
  }
  allow(inputs.get(), inputs.bytes());
  allow(packed.get(), packed.bytes());
  allow(dst.get(), kBlock);
  const Scratch s = makeScratch(0);
  const void* sources[2] = {inputs.get(), inputs.get() + kBlock};
  for (uint32_t c = 1; c < 65536; ++c) {
    const uint16_t coefs[2] = {static_cast<uint16_t>(c), static_cast<uint16_t>(c % 65535 + 1)};
    SCOPED_TRACE(testing::Message() << "coefficients " << coefs[0] << ", " << coefs[1]);
    const std::vector<uint8_t> expected = expectedSum(words, coefs, 2, base);
    std::memcpy(dst.get(), baseLayout.data(), kBlock);
    if (c % 2)
      gf16_xor_jit512_run_multi(kInterpreted, s.get(), 2, 0, dst.get(), sources, kBlock, coefs, page.get());
    else
      gf16_xor_jit512_run_packed(kInterpreted, s.get(), 2, 2, dst.get(), packed.get(), kBlock, coefs, page.get());
    ASSERT_TRUE(ranCleanly());
    ASSERT_EQ(0, std::memcmp(dst.get(), expected.data(), kBlock));
  }
}

// Groups of six and a last smaller group; coefficient 0 first in a group and
// elsewhere; only [offset, offset + len) of the destination changes.
TEST_F(XorJit512Programs, MultiRegionGroups) {
  std::mt19937 rng(54);
  const size_t blocks = 5, total = blocks * kBlock;
  for (unsigned regions : {1u, 6u, 7u, 12u, 13u})
    for (int opt = 0; opt < 4; ++opt) {
      SCOPED_TRACE(testing::Message() << "regions " << regions << " jitOpt " << opt);
      const Scratch s = makeScratch(opt);
      harness.regions.clear();
      std::vector<std::vector<uint16_t>> words;
      std::vector<AlignedBuffer> buffers;
      std::vector<const void*> sources;
      std::vector<uint16_t> coefs;
      for (unsigned r = 0; r < regions; ++r) {
        words.push_back(randomWords(total / 2, rng));
        buffers.emplace_back(total, 64);
        const std::vector<uint8_t> layout = planesOf(words.back());
        std::memcpy(buffers.back().get(), layout.data(), total);
        allow(buffers.back().get(), total);
        sources.push_back(buffers.back().get());
        coefs.push_back(static_cast<uint16_t>(rng()));
      }
      if (regions >= 7) coefs[6] = 0;  // first of the second group
      if (regions >= 3) coefs[2] = 0;
      const std::vector<uint16_t> base = randomWords(total / 2, rng);
      const std::vector<uint8_t> baseLayout = planesOf(base);
      AlignedBuffer dst(total, 64);
      std::memcpy(dst.get(), baseLayout.data(), total);
      allow(dst.get(), total);
      const size_t offset = kBlock, len = 3 * kBlock;
      gf16_xor_jit512_run_multi(kInterpreted, s.get(), regions, offset, dst.get(), sources.data(), len, coefs.data(),
                                page.get());
      ASSERT_TRUE(ranCleanly());
      const std::vector<uint8_t> expected = expectedSum(words, coefs.data(), regions, base);
      EXPECT_EQ(0, std::memcmp(dst.get(), baseLayout.data(), offset)) << "before the range";
      EXPECT_EQ(0, std::memcmp(dst.get() + offset, expected.data() + offset, len));
      EXPECT_EQ(0, std::memcmp(dst.get() + offset + len, baseLayout.data() + offset + len, total - offset - len))
          << "after the range";
    }
}

// Packed inputs in interleave groups of six: full groups, a last narrower
// group, and fewer inputs processed than packed (rdx skips the rest).
TEST_F(XorJit512Programs, PackedGroups) {
  std::mt19937 rng(55);
  struct Case {
    unsigned packRegions, regions;
  };
  const Case cases[] = {{1, 1}, {8, 8}, {8, 5}, {12, 7}, {13, 13}, {6, 6}, {7, 1}};
  const size_t blocks = 3, len = blocks * kBlock;
  for (const Case& c : cases)
    for (int opt : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "packRegions " << c.packRegions << " regions " << c.regions << " jitOpt "
                                      << opt);
      const Scratch s = makeScratch(opt);
      harness.regions.clear();
      std::vector<std::vector<uint16_t>> words;
      AlignedBuffer packed(len * c.packRegions, 64);
      for (unsigned r = 0; r < c.packRegions; ++r) {
        words.push_back(randomWords(len / 2, rng));
        const std::vector<uint8_t> layout = planesOf(words.back());
        for (size_t at = 0; at < len; at += kBlock)
          std::memcpy(packed.get() + xortest::interleavedOffset(len, len, c.packRegions, r, at, kBlock, 6),
                      layout.data() + at, kBlock);
      }
      allow(packed.get(), packed.bytes());
      std::vector<uint16_t> coefs;
      for (unsigned r = 0; r < c.regions; ++r) coefs.push_back(static_cast<uint16_t>(rng()));
      const std::vector<uint16_t> base = randomWords(len / 2, rng);
      const std::vector<uint8_t> baseLayout = planesOf(base);
      AlignedBuffer dst(len, 64);
      std::memcpy(dst.get(), baseLayout.data(), len);
      allow(dst.get(), len);
      gf16_xor_jit512_run_packed(kInterpreted, s.get(), c.packRegions, c.regions, dst.get(), packed.get(), len,
                                 coefs.data(), page.get());
      ASSERT_TRUE(ranCleanly());
      const std::vector<uint8_t> expected = expectedSum(words, coefs.data(), c.regions, base);
      EXPECT_EQ(0, std::memcmp(dst.get(), expected.data(), len));
    }
}

}  // namespace
