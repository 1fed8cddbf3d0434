// Entry into generated code. The program is reached through an ordinary
// function call, so the compiler treats it like any call: caller-saved
// registers are assumed clobbered and nothing of the caller's frame (red
// zone included) lies below the stack pointer. The generated code expects
// its block pointers in rax, rdx, rcx and rsi; this function moves them
// there from the argument registers and jumps to it, so its final ret
// returns straight to our caller.
#include "gf16/xor/gf16_xor.h"

// gf16_xor_jit_enter(code = rdi, rax = rsi, rdx = rdx, rcx = rcx, rsi = r8)
asm(R"(
  .text
  .p2align 4
  .globl gf16_xor_jit_enter
  .type gf16_xor_jit_enter, @function
gf16_xor_jit_enter:
  .cfi_startproc
  movq %rsi, %rax
  movq %r8, %rsi
  jmpq *%rdi
  .cfi_endproc
  .size gf16_xor_jit_enter, .-gf16_xor_jit_enter
)");
