#pragma once

#include <complex>
#include <memory>
#include <span>

struct fftwf_plan_s;

namespace kr {

// A forward FFT of a fixed number of real samples, planned once, with its own
// input and output arrays. Every FFTW plan of the program is made here, since
// FFTW's planner must not run on two threads at once; transforms may.
class RealFFT {
public:
    // Null when FFTW cannot plan a transform of this length.
    static std::unique_ptr<RealFFT> create(int length);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    // `length` samples, to be filled before each transform.
    std::span<float> input() { return {input_.get(), static_cast<size_t>(length_)}; }
    // Bins 0 ... length / 2, unscaled: bin k of x is the sum of x[n] e^(-2πikn/length).
    std::span<const std::complex<float>> output() const {
        return {output_.get(), static_cast<size_t>(length_ / 2 + 1)};
    }

    void transform();

private:
    struct FFTWFree {
        void operator()(void* memory) const;
    };
    template <class T> using FFTWArray = std::unique_ptr<T[], FFTWFree>;

    RealFFT(int length, FFTWArray<float> input, FFTWArray<std::complex<float>> output,
            fftwf_plan_s* plan);

    int length_;
    FFTWArray<float> input_;
    FFTWArray<std::complex<float>> output_;
    fftwf_plan_s* plan_;
};

} // namespace kr
