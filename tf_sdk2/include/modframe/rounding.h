// Rounding toward minus infinity for the length of a scope, as fesetround(FE_DOWNWARD) sets it and
// fesetround(the caller's mode) puts it back, without the C library's calls: on both targets the C
// library's versions cost far more than the two control registers they write (mingw's asks the processor
// for SSE support with CPUID on every call, a trap costing microseconds on a virtual machine).
//
// Both targets do their floating-point arithmetic in SSE registers (-mfpmath=sse on i686), whose rounding
// control is in MXCSR; the x87 control word is set alike, as fesetround does. Each asm statement is
// volatile with a memory clobber, so the loads, arithmetic on them, and stores of the scope stay inside it.
// Code that computes in the scope is built with -frounding-math.
#pragma once

#include <cstdint>

namespace modframe {

class RoundTowardMinusInfinity {
 public:
  RoundTowardMinusInfinity()
  {
    asm volatile("fnstcw %0" : "=m"(m_control_word) : : "memory");
    asm volatile("stmxcsr %0" : "=m"(m_csr) : : "memory");
    uint16_t control_word = static_cast<uint16_t>((m_control_word & ~kX87Rounding) | kX87Down);
    uint32_t csr = (m_csr & ~kSseRounding) | kSseDown;
    asm volatile("fldcw %0" : : "m"(control_word) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(csr) : "memory");
  }
  RoundTowardMinusInfinity(const RoundTowardMinusInfinity&) = delete;
  RoundTowardMinusInfinity& operator=(const RoundTowardMinusInfinity&) = delete;

  // The caller's rounding back; the exception flags raised in the scope stay raised, as with fesetround.
  ~RoundTowardMinusInfinity()
  {
    uint16_t control_word;
    uint32_t csr;
    asm volatile("fnstcw %0" : "=m"(control_word) : : "memory");
    asm volatile("stmxcsr %0" : "=m"(csr) : : "memory");
    control_word = static_cast<uint16_t>((control_word & ~kX87Rounding) | (m_control_word & kX87Rounding));
    csr = (csr & ~kSseRounding) | (m_csr & kSseRounding);
    asm volatile("fldcw %0" : : "m"(control_word) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(csr) : "memory");
  }

 private:
  static constexpr uint16_t kX87Rounding = 0x0C00;  // rounding control, bits 10 and 11
  static constexpr uint16_t kX87Down = 0x0400;
  static constexpr uint32_t kSseRounding = 0x6000;  // rounding control, bits 13 and 14
  static constexpr uint32_t kSseDown = 0x2000;
  uint16_t m_control_word;
  uint32_t m_csr;
};

}  // namespace modframe
