/*
 * Sets the flush bits in the CPU's floating-point control register on construction and puts the
 * saved word back on destruction. Both ends test that same saved word, so an object nested inside
 * another writes nothing.
 */
#include "Platform/Audio/DenormalsOff.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace kr {
namespace {

#if defined(__SSE__) || defined(__x86_64__)
// MXCSR: FTZ is bit 15, DAZ bit 6.
constexpr uint64_t kFlushBits = 0x8040;
uint64_t readMode() {
    return _mm_getcsr();
}
void writeMode(uint64_t mode) {
    _mm_setcsr(static_cast<unsigned>(mode));
}
#elif defined(__aarch64__)
// FPCR.FZ (bit 24) flushes subnormal inputs and results alike.
constexpr uint64_t kFlushBits = uint64_t{1} << 24;
uint64_t readMode() {
    uint64_t mode;
    asm volatile("mrs %0, fpcr" : "=r"(mode));
    return mode;
}
void writeMode(uint64_t mode) {
    asm volatile("msr fpcr, %0" : : "r"(mode));
}
#else
// With no bits to set, the test at both ends is false and writeMode() is not called.
constexpr uint64_t kFlushBits = 0;
uint64_t readMode() {
    return 0;
}
void writeMode(uint64_t) {
}
#endif

} // namespace

DenormalsOff::DenormalsOff() : saved_(readMode()) {
    if ((saved_ & kFlushBits) != kFlushBits) writeMode(saved_ | kFlushBits);
}

DenormalsOff::~DenormalsOff() {
    if ((saved_ & kFlushBits) != kFlushBits) writeMode(saved_);
}

} // namespace kr
