/*
 * Wraps a single-precision FFTW plan together with the two buffers it is bound to. Making and
 * destroying a plan share one lock, since both touch FFTW's planner state; running a transform
 * takes none.
 */
#include "Library/RealFFT.h"

#include <fftw3.h>
#include <mutex>

namespace kr {

namespace {

std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

void RealFFT::FFTWFree::operator()(void* memory) const {
    fftwf_free(memory);
}

std::unique_ptr<RealFFT> RealFFT::create(int length) {
    if (length < 2) return nullptr;
    // fftwf_malloc aligns for FFTW's SIMD code. FFTW's complex is two floats,
    // laid out as std::complex<float>.
    FFTWArray<float> input(static_cast<float*>(fftwf_malloc(sizeof(float) * length)));
    FFTWArray<std::complex<float>> output(
        static_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * (length / 2 + 1))));
    if (!input || !output) return nullptr;
    fftwf_plan plan = nullptr;
    {
        std::lock_guard guard(plannerLock());
        // The plan keeps both addresses. Moving the owning pointers into the object leaves the
        // arrays where they are, so the plan stays valid.
        plan = fftwf_plan_dft_r2c_1d(length, input.get(),
                                     reinterpret_cast<fftwf_complex*>(output.get()), FFTW_ESTIMATE);
    }
    if (!plan) return nullptr;
    return std::unique_ptr<RealFFT>(new RealFFT(length, std::move(input), std::move(output), plan));
}

RealFFT::RealFFT(int length, FFTWArray<float> input, FFTWArray<std::complex<float>> output,
                 fftwf_plan_s* plan)
    : length_(length), input_(std::move(input)), output_(std::move(output)), plan_(plan) {
}

RealFFT::~RealFFT() {
    // This body runs before the members are destroyed, so the plan goes before its buffers.
    std::lock_guard guard(plannerLock());
    fftwf_destroy_plan(plan_);
}

void RealFFT::transform() {
    fftwf_execute(plan_);
}

} // namespace kr
