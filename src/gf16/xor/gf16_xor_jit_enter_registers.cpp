// Entry into generated code that reads up to eight pointer registers. Like
// gf16_xor_jit_enter it is an ordinary call: every register it loads is
// caller-saved, so the compiler already treats them as clobbered, and the
// program's final ret returns straight to our caller.
#include "gf16/xor/gf16_xor_avx512.h"

// gf16_xor_jit_enter_registers(code = rdi, registers = rsi):
// rax, rcx, rdx, rsi, rdi, r8, r9, r10 = registers[0..7].
asm(R"(
  .text
  .p2align 4
  .globl gf16_xor_jit_enter_registers
  .type gf16_xor_jit_enter_registers, @function
gf16_xor_jit_enter_registers:
  .cfi_startproc
  movq %rdi, %r11
  movq 0(%rsi), %rax
  movq 8(%rsi), %rcx
  movq 16(%rsi), %rdx
  movq 32(%rsi), %rdi
  movq 40(%rsi), %r8
  movq 48(%rsi), %r9
  movq 56(%rsi), %r10
  movq 24(%rsi), %rsi
  jmpq *%r11
  .cfi_endproc
  .size gf16_xor_jit_enter_registers, .-gf16_xor_jit_enter_registers
)");
