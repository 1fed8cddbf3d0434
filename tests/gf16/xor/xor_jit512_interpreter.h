// A test-only interpreter of the instruction forms the "Xor-Jit (AVX512)"
// generator emits, so that its programs can be run on a processor without
// AVX-512: zmm0-zmm31; EVEX vmovdqa32 (load, register move, store), vpxord
// and vpternlogd 0x96 with register or [base + disp8*64] operands; add r64,
// imm32; cmp rax, rcx; jl rel32; prefetch hints; ret. Anything else, a
// malformed EVEX field, or a memory access outside the given regions (or
// unaligned where vmovdqa32 needs 64 bytes) stops it with an error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace jit512 {

// The values are the x86 register numbers, so one number indexes gpr and matches the register
// fields decode() extracts from instruction bytes.
enum Gpr { kRax = 0, kRcx = 1, kRdx = 2, kRsi = 6, kRdi = 7, kR8 = 8, kR9 = 9, kR10 = 10 };

// Borrowed memory. An access must fit whole inside one region: 64 bytes that straddle two
// adjoining regions are refused.
struct Region {
  uint8_t* base;
  size_t len;
};

// Fill gpr and regions before run(). A run resets only `executed`, so registers, prefetches and
// error carry over when an object is reused.
class Interpreter {
 public:
  uint64_t gpr[16] = {};
  uint8_t zmm[32][64] = {};
  std::vector<Region> regions;       // memory the program may read and write
  std::vector<uint64_t> prefetches;  // addresses of the prefetch hints, in order
  std::string error;
  // Counts completed instructions: neither the final ret nor an instruction that fails is
  // included, while a taken jl is.
  size_t executed = 0;

  // Runs from code[entry] until ret. False with `error` set on anything the
  // generator must not produce.
  bool run(const uint8_t* code, size_t codeLen, size_t entry = 0, size_t maxSteps = 50000000) {
    size_t pc = entry;
    // Holds the signed result of the last cmp for the jl; until a cmp has run it is false and a jl
    // falls through.
    bool less = false;
    for (executed = 0; executed < maxSteps; ++executed) {
      Decoded d;
      if (!decode(code, codeLen, pc, d)) return false;
      switch (d.kind) {
        case Kind::Ret:
          return true;
        case Kind::AddImm:
          // The immediate was sign-extended by decode(), so adding it modulo 2^64 also moves a
          // pointer backwards: -64 subtracts 64.
          gpr[d.reg] += static_cast<uint64_t>(static_cast<int64_t>(d.imm));
          break;
        case Kind::CmpRaxRcx:
          less = static_cast<int64_t>(gpr[kRax]) < static_cast<int64_t>(gpr[kRcx]);
          break;
        case Kind::Jl:
          if (less) {
            // The displacement counts from the end of the jl: at pc 200 with length 6, -88 leads
            // to 118. The continue skips the advance below the switch; a target outside the code
            // is caught by the next decode().
            pc = pc + d.length + static_cast<int64_t>(d.imm);
            continue;
          }
          break;
        case Kind::Prefetch:
          // Recorded without a region check, because a prefetch is only a hint and does not fault
          // on a bad address.
          prefetches.push_back(gpr[d.base] + d.disp);
          break;
        case Kind::Evex:
          if (!execute(d)) return false;
          break;
      }
      pc += d.length;
    }
    error = "step limit reached";
    return false;
  }

  // The instruction at code[pc] in objdump's Intel syntax (lower-case hex,
  // no spaces after commas), and its length; empty on a decode error.
  std::string describe(const uint8_t* code, size_t codeLen, size_t pc, size_t* length) {
    Decoded d;
    describing_ = true;
    const bool ok = decode(code, codeLen, pc, d);
    describing_ = false;
    // On failure *length is left as it was and `error` holds the reason.
    if (!ok) return "";
    *length = d.length;
    return d.text;
  }

 private:
  bool describing_ = false;  // decode() builds the text only for describe()

  enum class Kind { Ret, AddImm, CmpRaxRcx, Jl, Prefetch, Evex };
  struct Decoded {
    // Kind and length have no defaults; each successful path through decode() must set both, since
    // run() dispatches on one and advances by the other.
    Kind kind;
    size_t length;
    int reg = 0, base = 0;
    int64_t imm = 0, disp = 0;
    // EVEX
    uint8_t map = 0, opcode = 0;
    // Register numbers 0 to 31. For a memory operand rmReg stays -1, and execute() tests `memory`
    // before using it.
    int dst = 0, middle = -1, rmReg = -1;
    bool memory = false;
    std::string text;
  };

  static const char* gprName(int r) {
    static const char* names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    return names[r & 15];
  }

  // A negative value prints as its 64-bit two's complement, -64 as 0xffffffffffffffc0, the way
  // objdump shows a sign-extended immediate.
  static std::string hex(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
  }

  // withDisp follows the encoding and not the value: an encoded zero displacement prints as
  // [rax+0x0], so a superfluous one stays visible.
  static std::string memoryText(int base, int64_t disp, bool withDisp) {
    std::string t = std::string("[") + gprName(base);
    if (withDisp) t += disp < 0 ? "-" + hex(-disp) : "+" + hex(disp);
    return t + "]";
  }

  bool fail(const std::string& what, size_t pc) {
    error = what + " at code offset " + std::to_string(pc);
    return false;
  }

  bool decode(const uint8_t* code, size_t codeLen, size_t pc, Decoded& d) {
    auto byte = [&](size_t at, uint8_t& b) {
      if (pc + at >= codeLen) return false;
      b = code[pc + at];
      return true;
    };
    // Going through int32_t sign-extends the value: bytes C0 FF FF FF give -64. The memcpy allows
    // any alignment.
    auto imm32 = [&](size_t at, int64_t& v) {
      if (pc + at + 4 > codeLen) return false;
      int32_t x;
      std::memcpy(&x, code + pc + at, 4);
      v = x;
      return true;
    };
    uint8_t b0;
    if (!byte(0, b0)) return fail("ran off the code", pc);
    if (b0 == 0xC3) {
      d.kind = Kind::Ret;
      d.length = 1;
      d.text = "ret";
      return true;
    }
    if (b0 == 0x48 || b0 == 0x49) {
      uint8_t b1, b2;
      if (!byte(1, b1) || !byte(2, b2)) return fail("truncated", pc);
      if (b0 == 0x48 && b1 == 0x05) {  // add rax, imm32
        d.kind = Kind::AddImm;
        d.reg = kRax;
        if (!imm32(2, d.imm)) return fail("truncated", pc);
        d.length = 6;
        if (describing_) d.text = "add rax," + hex(d.imm);
        return true;
      }
      if (b1 == 0x81 && (b2 & 0xF8) == 0xC0) {  // add r64, imm32
        d.kind = Kind::AddImm;
        // The REX.B bit, set in 0x49, supplies bit 3 of the register: 49 81 C0 is r8, 48 81 C2 is
        // rdx.
        d.reg = (b2 & 7) | (b0 == 0x49 ? 8 : 0);
        if (!imm32(3, d.imm)) return fail("truncated", pc);
        d.length = 7;
        if (describing_) d.text = std::string("add ") + gprName(d.reg) + "," + hex(d.imm);
        return true;
      }
      if (b0 == 0x48 && b1 == 0x39 && b2 == 0xC8) {
        d.kind = Kind::CmpRaxRcx;
        d.length = 3;
        d.text = "cmp rax,rcx";
        return true;
      }
      return fail("unknown REX instruction", pc);
    }
    if (b0 == 0x0F) {
      uint8_t b1, m;
      if (!byte(1, b1)) return fail("truncated", pc);
      if (b1 == 0x8C) {
        d.kind = Kind::Jl;
        if (!imm32(2, d.imm)) return fail("truncated", pc);
        d.length = 6;
        // The target is left out, so a caller can compare only the mnemonic with a disassembler's
        // line.
        d.text = "jl";
        return true;
      }
      if (b1 == 0x18 && byte(2, m)) {
        const int mod = m >> 6, hint = (m >> 3) & 7, rm = m & 7;
        // Hints 1 to 3 are prefetcht0 to prefetcht2. The refused forms are a SIB byte (rm 4), a
        // register operand (mod 3) and RIP-relative addressing (mod 0, rm 5).
        if (hint < 1 || hint > 3 || rm == 4 || mod == 3 || (mod == 0 && rm == 5)) return fail("bad prefetch", pc);
        d.kind = Kind::Prefetch;
        d.base = rm;
        d.length = 3;
        if (mod == 1) {
          uint8_t disp8;
          if (!byte(3, disp8)) return fail("truncated", pc);
          // Here disp8 is a plain byte offset, 0x80 meaning -128, unlike the EVEX form below,
          // which scales it by 64.
          d.disp = static_cast<int8_t>(disp8);
          d.length = 4;
        } else if (mod == 2) {
          if (!imm32(3, d.disp)) return fail("truncated", pc);
          d.length = 7;
        }
        if (describing_)
          d.text =
              std::string("prefetcht") + std::to_string(hint - 1) + " BYTE PTR " + memoryText(rm, d.disp, mod != 0);
        return true;
      }
      return fail("unknown 0F instruction", pc);
    }
    if (b0 != 0x62) return fail("unknown byte", pc);
    uint8_t p0, p1, p2, opcode, modrm;
    if (!byte(1, p0) || !byte(2, p1) || !byte(3, p2) || !byte(4, opcode) || !byte(5, modrm))
      return fail("truncated", pc);
    d.kind = Kind::Evex;
    d.map = p0 & 3;
    if ((p0 & 0x0C) != 0 || (d.map != 1 && d.map != 3)) return fail("bad EVEX P0", pc);
    // The mask leaves out the four vvvv bits, which are decoded below and may hold any register.
    if ((p1 & 0x87) != 0x05) return fail("EVEX P1: W1 or not 66", pc);
    if ((p2 & 0xF7) != 0x40) return fail("EVEX P2: not 512-bit, or masking or broadcast", pc);
    // EVEX stores these extension bits inverted. In 62 61 7D 48 6F 42 08, P0 is 0x61, so R and R'
    // both read as 1, and with a ModRM reg field of 0 the destination is 0 + 8 + 16 = zmm24.
    const int r = !(p0 & 0x80), x = !(p0 & 0x40), b = !(p0 & 0x20), r2 = !(p0 & 0x10);
    // Also stored inverted: P1 0x75 with P2 0x40 gives 1 and 1, hence zmm17, while 0x7D with 0x48
    // gives zmm0.
    const int vvvv = (~p1 >> 3) & 15, v2 = !(p2 & 0x08);
    d.opcode = opcode;
    d.dst = ((modrm >> 3) & 7) | r << 3 | r2 << 4;
    d.middle = vvvv | v2 << 4;
    const int mod = modrm >> 6, rm = modrm & 7;
    d.length = 6;
    if (mod == 3) {
      // With a register operand X serves as bit 4, there being no index register: P0 0xB1 with
      // ModRM 0xCB gives 3 + 16 = zmm19.
      d.rmReg = rm | b << 3 | x << 4;
    } else {
      if (rm == 4 || (mod == 0 && rm == 5) || mod == 2) return fail("unexpected addressing form", pc);
      d.memory = true;
      d.base = rm | b << 3;
      if (mod == 1) {
        uint8_t disp8;
        if (!byte(6, disp8)) return fail("truncated", pc);
        // EVEX compresses disp8 by the 64-byte operand size: 0x0F means 960 and 0xFF means -64.
        d.disp = static_cast<int8_t>(disp8) * 64;
        d.length = 7;
      }
    }
    std::string rmText, dstText, midText;
    if (describing_) {
      rmText = d.memory ? std::string("ZMMWORD PTR ") + memoryText(d.base, d.disp, mod == 1)
                        : "zmm" + std::to_string(d.rmReg);
      dstText = "zmm" + std::to_string(d.dst);
      midText = "zmm" + std::to_string(d.middle);
    }
    if (d.map == 1 && (opcode == 0x6F || opcode == 0x7F)) {
      // The instruction has no middle operand, and its unused field must be all ones, which the
      // inversion turns into 0.
      if (d.middle != 0) return fail("vmovdqa32 with a vvvv register", pc);
      // With this refused, execute() can take 0x7F as a store without looking further.
      if (opcode == 0x7F && !d.memory) return fail("register form of the store opcode", pc);
      if (describing_)
        d.text = opcode == 0x6F ? "vmovdqa32 " + dstText + "," + rmText : "vmovdqa32 " + rmText + "," + dstText;
      return true;
    }
    if (d.map == 1 && opcode == 0xEF) {
      if (describing_) d.text = "vpxord " + dstText + "," + midText + "," + rmText;
      return true;
    }
    if (d.map == 3 && opcode == 0x25) {
      uint8_t imm;
      // The immediate follows any disp8, so the length so far, 6 or 7, is its offset.
      if (!byte(d.length, imm)) return fail("truncated", pc);
      // Table 0x96 has bits 1, 2, 4 and 7 set, the indices with an odd number of ones, which makes
      // it a three-way XOR.
      if (imm != 0x96) return fail("vpternlogd with a truth table other than 0x96", pc);
      d.length += 1;
      if (describing_) d.text = "vpternlogd " + dstText + "," + midText + "," + rmText + ",0x96";
      return true;
    }
    return fail("unknown EVEX opcode", pc);
  }

  // Simulated addresses are real host addresses. Returns null unless all 64 bytes lie in one
  // region; an access ending exactly at the region's end is allowed.
  uint8_t* memoryAt(uint64_t address, bool aligned) {
    if (aligned && address % 64) return nullptr;
    for (const Region& r : regions) {
      const uint64_t start = reinterpret_cast<uintptr_t>(r.base);
      if (address >= start && address + 64 <= start + r.len) return r.base + (address - start);
    }
    return nullptr;
  }

  bool execute(const Decoded& d) {
    // Holds a copy of the last source, so a register move onto itself does not make memcpy
    // overlap.
    uint8_t operand[64];
    if (d.memory) {
      const uint64_t address = gpr[d.base] + static_cast<uint64_t>(d.disp);
      // Only vmovdqa32 demands alignment; memory operands of vpxord and vpternlogd may sit at any
      // address.
      uint8_t* mem = memoryAt(address, d.opcode == 0x6F || d.opcode == 0x7F);
      if (!mem) {
        error = "opcode " + hex(d.opcode) + ": access outside the regions or misaligned, address " +
                hex(static_cast<int64_t>(address));
        return false;
      }
      if (d.opcode == 0x7F) {
        std::memcpy(mem, zmm[d.dst], 64);
        return true;
      }
      std::memcpy(operand, mem, 64);
    } else {
      std::memcpy(operand, zmm[d.rmReg], 64);
    }
    uint8_t* out = zmm[d.dst];
    if (d.opcode == 0x6F) {
      std::memcpy(out, operand, 64);
    } else if (d.opcode == 0xEF) {
      for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(zmm[d.middle][i] ^ operand[i]);
    } else {  // vpternlogd 0x96: the XOR of the three
      // The destination is a source as well, so successive instructions accumulate into it,
      // whereas vpxord overwrites it.
      for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(out[i] ^ zmm[d.middle][i] ^ operand[i]);
    }
    return true;
  }
};

}  // namespace jit512
