// The "Xor-Jit (AVX512)" code generator: loop head, single-input bodies and
// the per-input code of the multi-region programs. Plain byte writing, no
// vector instructions: it runs (and is tested) on any x86-64.
//
// Every plane operation is an EVEX-encoded 512-bit instruction (66 prefix,
// W0, no masking): vmovdqa32 (0F 6F load/move, 0F 7F store), vpxord (0F EF)
// and vpternlogd with truth table 0x96, a three-input XOR (0F3A 25). Memory
// operands use the compressed 8-bit displacement in units of 64 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_avx512.h"

namespace {

// A vector register (zmm0-zmm31), or a memory operand [base + 64 * units].
struct Operand {
  bool memory;
  int reg;  // zmm number, or the base register's number (0 rax, 2 rdx, 6 rsi, ...)
  int units;

  static Operand zmm(int r) { return {false, r, 0}; }
  static Operand at(int base, int units) { return {true, base, units}; }
};

constexpr int kRax = 0;
constexpr int kRdx = 2;
constexpr int kNone = -1;

// How a memory operand's bytes are written.
struct MemoryForm {
  bool displacementAtZero;  // mod 01 with a zero byte instead of mod 00
  bool clearX;              // stored X bit 0 (ignored for these operands)
};

inline uint8_t* put(uint8_t* out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) *out++ = b;
  return out;
}

// One EVEX instruction: `reg` in ModRM.reg, `middle` in vvvv (kNone: none),
// `rm` in ModRM.rm; opcode map 1 (0F) or 3 (0F3A); imm < 0 for none.
uint8_t* evex(uint8_t* out, int map, uint8_t opcode, int reg, int middle, Operand rm, MemoryForm form = {},
              int imm = -1) {
  const bool rmHigh8 = (rm.reg & 8) != 0;  // B: r/m register or base
  const bool rmHigh16 = rm.memory ? form.clearX : (rm.reg & 16) != 0;
  uint8_t p0 = static_cast<uint8_t>(map);
  if (!(reg & 8)) p0 |= 0x80;
  if (!rmHigh16) p0 |= 0x40;
  if (!rmHigh8) p0 |= 0x20;
  if (!(reg & 16)) p0 |= 0x10;
  const int v = middle == kNone ? 0 : middle;
  const uint8_t p1 = static_cast<uint8_t>(((~v & 15) << 3) | 0x04 | 0x01);
  const uint8_t p2 = static_cast<uint8_t>(0x40 | ((v & 16) ? 0 : 0x08));
  out = put(out, {0x62, p0, p1, p2, opcode});
  if (!rm.memory) {
    *out++ = static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm.reg & 7));
  } else {
    const bool withDisplacement = rm.units != 0 || form.displacementAtZero;
    *out++ = static_cast<uint8_t>((withDisplacement ? 0x40 : 0x00) | (reg & 7) << 3 | (rm.reg & 7));
    if (withDisplacement) *out++ = static_cast<uint8_t>(rm.units);
  }
  if (imm >= 0) *out++ = static_cast<uint8_t>(imm);
  return out;
}

uint8_t* vmovdqa32(uint8_t* out, int acc, Operand from) {
  return evex(out, 1, 0x6F, acc, kNone, from);
}

uint8_t* storePlane(uint8_t* out, int plane, int from) {
  return evex(out, 1, 0x7F, from, kNone, Operand::at(kRax, plane));
}

uint8_t* vpxord(uint8_t* out, int acc, int a, Operand b, MemoryForm form = {}) {
  return evex(out, 1, 0xEF, acc, a, b, form);
}

uint8_t* vpternlogd(uint8_t* out, int acc, int a, Operand b, MemoryForm form = {}) {
  return evex(out, 3, 0x25, acc, a, b, form, 0x96);
}

// The coefficient's rows: the XOR of its four nibbles' entries; rows 0-7
// are the even output planes, 8-15 the odd ones.
void coefficientRows(const XorJitScratch* scratch, uint16_t coef, uint16_t rows[16]) {
  for (unsigned r = 0; r < 16; ++r) {
    uint16_t row = 0;
    for (unsigned p = 0; p < 4; ++p) {
      uint16_t entry;
      std::memcpy(&entry, scratch->matrices + 128 * ((coef >> (4 * p)) & 15) + 32 * p + 2 * r, 2);
      row = static_cast<uint16_t>(row ^ entry);
    }
    rows[r] = row;
  }
}

struct OperandList {
  Operand items[18];
  int count = 0;
  void add(Operand o) { items[count++] = o; }
};

// The planes of a row in ascending order: plane q as zmm(16 + q), except
// that plane 0 is the memory operand [base] when plane0InMemory.
OperandList planesOf(unsigned row, bool plane0InMemory, int base) {
  OperandList list;
  for (int q = 0; q < 16; ++q)
    if (row & (1u << q)) list.add(q == 0 && plane0InMemory ? Operand::at(base, 0) : Operand::zmm(16 + q));
  return list;
}

// Starts accumulator acc from a list of operands: odd length moves the
// first one in, even length XORs the first two, and each further pair is one
// three-input XOR. Memory operands are [R] (first, when plane 0 is in the
// row of a multi-region input) and the destination plane (last); a memory
// operand always takes the r/m place. A destination plane at offset 0 keeps
// a zero displacement byte in a ternary XOR with an input plane (not with
// the common accumulator).
uint8_t* startChain(uint8_t* out, int acc, const OperandList& list, int commonAcc) {
  const Operand* items = list.items;
  if (list.count == 2 && items[0].memory && items[1].memory) {
    // Plane 0 alone: loaded into the free common register, then XORed with
    // the destination plane.
    out = vmovdqa32(out, commonAcc, items[0]);
    return vpxord(out, acc, commonAcc, items[1]);
  }
  int next;
  if (list.count % 2) {
    out = vmovdqa32(out, acc, items[0]);
    next = 1;
  } else {
    const bool swap = items[0].memory;
    out = vpxord(out, acc, items[swap ? 1 : 0].reg, items[swap ? 0 : 1]);
    next = 2;
  }
  for (; next < list.count; next += 2) {
    const Operand& x = items[next];
    const Operand& y = items[next + 1];
    out = vpternlogd(out, acc, x.reg, y, MemoryForm{x.reg != commonAcc, false});
  }
  return out;
}

// One output pair of a single-input body.
uint8_t* emitPair(uint8_t* out, unsigned u, unsigned v, int pair, bool add) {
  constexpr int kCommon = 3;
  const unsigned common = u & v;
  const bool hasCommon = __builtin_popcount(common) >= 2;
  if (hasCommon) {
    out = startChain(out, kCommon, planesOf(common, false, kRdx), kCommon);
    u &= ~common;
    v &= ~common;
  }
  const unsigned rows[2] = {u, v};
  for (int side = 0; side < 2; ++side) {
    const int plane = 2 * pair + side, acc = 1 + side;
    OperandList list = planesOf(rows[side], false, kRdx);
    if (hasCommon) list.add(Operand::zmm(kCommon));
    if (add) {
      list.add(Operand::at(kRax, plane));
      out = startChain(out, acc, list, kCommon);
    } else if (list.count == 1) {
      out = storePlane(out, plane, list.items[0].reg);
    } else {
      out = startChain(out, acc, list, kCommon);
      out = storePlane(out, plane, acc);
    }
  }
  if (add) {
    out = storePlane(out, 2 * pair, 1);
    out = storePlane(out, 2 * pair + 1, 2);
  }
  return out;
}

// The accumulator of output plane k in the multi-region programs.
inline int accumulatorOf(int plane) {
  return plane / 2 + 8 * (plane % 2);
}

// acc ^= the list. Memory operands of these XORs are written with the
// stored X bit clear.
uint8_t* addToAccumulator(uint8_t* out, int acc, const OperandList& list, int commonAcc) {
  const MemoryForm form{false, true};
  const Operand* items = list.items;
  int next = 0;
  if (list.count % 2) {
    if (!items[0].memory && items[0].reg == commonAcc)
      out = vpxord(out, acc, commonAcc, Operand::zmm(acc));
    else
      out = vpxord(out, acc, acc, items[0], form);
    next = 1;
  }
  for (; next < list.count; next += 2) {
    const bool swap = items[next].memory;
    const Operand& x = items[swap ? next + 1 : next];
    const Operand& y = items[swap ? next : next + 1];
    out = vpternlogd(out, acc, x.reg, y, form);
  }
  return out;
}

}  // namespace

extern "C" {

size_t gf16_xor_jit_write_prologue_avx512(uint8_t* out) {
  uint8_t* at = put(out, {0x48, 0x05, 0x00, 0x04, 0x00, 0x00});  // add rax, 1024
  at = put(at, {0x48, 0x81, 0xC2, 0x00, 0x04, 0x00, 0x00});      // add rdx, 1024
  for (int k = 1; k < 16; ++k) at = vmovdqa32(at, 16 + k, Operand::at(kRdx, k));
  return static_cast<size_t>(at - out);
}

uint8_t* gf16_xor_jit_emit_avx512(const XorJitScratch* scratch, uint8_t* out, uint16_t coef, int mode,
                                  int prefetchHint) {
  uint16_t rows[16];
  coefficientRows(scratch, coef, rows);
  if (prefetchHint) {
    // add rsi, 512, then eight lines from rsi - 128 with the given hint.
    const uint8_t h = static_cast<uint8_t>(8 * prefetchHint);
    out = put(out, {0x48, 0x81, 0xC6, 0x00, 0x02, 0x00, 0x00});
    out = put(out, {0x0F, 0x18, static_cast<uint8_t>(0x46 + h), 0x80, 0x0F, 0x18, static_cast<uint8_t>(0x46 + h), 0xC0,
                    0x0F, 0x18, static_cast<uint8_t>(0x06 + h), 0x0F, 0x18, static_cast<uint8_t>(0x46 + h), 0x40});
    for (int32_t displacement : {0x80, 0xC0, 0x100, 0x140}) {
      out = put(out, {0x0F, 0x18, static_cast<uint8_t>(0x86 + h)});
      std::memcpy(out, &displacement, 4);
      out += 4;
    }
  }
  // Source plane 0; with it every source plane is in a register before the
  // first store, so the program is also correct in place.
  out = vmovdqa32(out, 16, Operand::at(kRdx, 0));
  for (int pair = 0; pair < 8; ++pair) out = emitPair(out, rows[pair], rows[8 + pair], pair, mode == 1);
  return put(out, {0x48, 0x39, 0xC8, 0x0F, 0x8C});  // cmp rax, rcx; jl rel32
}

uint8_t* gf16_xor_jit_emit_multi_avx512(const XorJitScratch* scratch, uint8_t* out, int reg, uint16_t coef, int mode) {
  constexpr int kCommon = 16;
  const bool first = mode == 2;
  if (coef == 0) {
    if (first)
      for (int k = 0; k < 16; ++k) out = vmovdqa32(out, accumulatorOf(k), Operand::at(kRax, k));
    return out;
  }
  uint16_t rows[16];
  coefficientRows(scratch, coef, rows);
  for (int pair = 0; pair < 8; ++pair) {
    unsigned u = rows[pair], v = rows[8 + pair];
    const unsigned common = u & v;
    const bool hasCommon = __builtin_popcount(common) >= 2;
    if (hasCommon) {
      out = startChain(out, kCommon, planesOf(common, true, reg), kCommon);
      u &= ~common;
      v &= ~common;
    }
    const unsigned sides[2] = {u, v};
    for (int side = 0; side < 2; ++side) {
      const int plane = 2 * pair + side;
      OperandList list = planesOf(sides[side], true, reg);
      if (hasCommon) list.add(Operand::zmm(kCommon));
      if (first) {
        list.add(Operand::at(kRax, plane));
        out = startChain(out, accumulatorOf(plane), list, kCommon);
      } else {
        out = addToAccumulator(out, accumulatorOf(plane), list, kCommon);
      }
    }
  }
  return out;
}

XorJitScratch* gf16_xor_jit_init_avx512(int polynomial, int jitOpt) {
  void* memory = nullptr;
  if (posix_memalign(&memory, 32, sizeof(XorJitScratch)) != 0) return nullptr;
  XorJitScratch* scratch = static_cast<XorJitScratch*>(memory);
  gf16_xor_jit_fill_rows(scratch->matrices, polynomial);
  scratch->jitOpt = jitOpt;
  uint8_t head[128];
  scratch->prologueLen = static_cast<uint16_t>(gf16_xor_jit_write_prologue_avx512(head));
  scratch->prologueLenInPlace = 0;  // a single area serves in place too
  return scratch;
}

XorJitPage* gf16_xor_jit_init_mut_avx512() {
  XorJitPage* page = gf16_xor_jit_map_page(kXorJit512PageLength);
  if (!page) return nullptr;
  gf16_xor_jit_write_prologue_avx512(static_cast<uint8_t*>(page->writeView));
  return page;
}

}  // extern "C"

uint8_t* gf16_xor_jit512_write_group(const XorJitScratch* scratch, uint8_t* out, const uint16_t* coefs, unsigned n,
                                     bool packed, unsigned width) {
  // Pointer registers of inputs 1 to 5 (input 0 is rdx).
  static const int kInputRegisters[6] = {kRdx, 6, 7, 8, 9, 10};
  out = gf16_xor_jit_emit_multi_avx512(scratch, out, kRdx, coefs[0], 2);
  for (unsigned j = 1; j < n; ++j) {
    const int reg = packed ? kRdx : kInputRegisters[j];
    // add reg, 1024, then its planes 1-15 into zmm17-zmm31.
    out = put(out, {static_cast<uint8_t>(reg & 8 ? 0x49 : 0x48), 0x81, static_cast<uint8_t>(0xC0 | (reg & 7)), 0x00,
                    0x04, 0x00, 0x00});
    for (int q = 1; q < 16; ++q) out = vmovdqa32(out, 16 + q, Operand::at(reg, q));
    out = gf16_xor_jit_emit_multi_avx512(scratch, out, reg, coefs[j], 1);
  }
  if (packed && width > n) {
    // Past the members of the interleave group that are not processed.
    const int32_t skip = static_cast<int32_t>((width - n) * 1024);
    out = put(out, {0x48, 0x81, 0xC2});
    std::memcpy(out, &skip, 4);
    out += 4;
  }
  for (int k = 0; k < 16; ++k) out = storePlane(out, k, accumulatorOf(k));
  return put(out, {0x48, 0x39, 0xC8, 0x0F, 0x8C});  // cmp rax, rcx; jl rel32
}
