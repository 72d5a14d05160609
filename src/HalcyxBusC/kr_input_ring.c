/*
 * Carries planar audio from one writer to one reader and resamples it on the way out. The
 * positions are running frame counts that are reduced modulo the capacity only when memory is
 * touched. The writer publishes frames through writePos, and the reader hands space back through
 * tail, which trails readPos so that the kernel's history is not overwritten. The reader waits for
 * a target fill before it starts, steers its step by the fill, and goes back to waiting when it
 * runs dry.
 */
#include "HalcyxBusC/kr_input_ring.h"

#include <math.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

enum {
    MAX_CHANNELS = 64,
    MIN_CAPACITY = 8,
    KERNEL_PHASES = 1024,
    KERNEL_TAPS = 32,
    /* Tap 15 is the sample at the integer read position. */
    KERNEL_CENTER = 15,
    /* Frames the kernel needs at and after the read position. */
    LOOKAHEAD = KERNEL_TAPS - KERNEL_CENTER,
};

static const double PI = 3.14159265358979323846;
static const double MAX_RATIO = 16.0;
/* Cut-off relative to the input's Nyquist frequency, leaving room for the window's slope. */
static const double CUTOFF = 0.94;
/* The servo moves the step by at most half a percent, slowly enough to be inaudible. */
static const double SERVO_GAIN = 0.001;
static const double SERVO_LIMIT = 0.005;
static const double SERVO_SMOOTHING = 0.02;
/* More than this many times the target buffered: skip ahead to the target. */
static const uint64_t OVERFLOW_FACTOR = 4;

struct kr_input_ring {
    int32_t channels;
    int32_t capacity;
    int32_t target;
    /* Set once the fill has reached the target and cleared by an underrun; the reader produces
       nothing while it is 0. */
    int32_t primed;
    double ratio;
    /* Position between two input frames, in [0, 1); together with readPos it gives the exact read
       point. */
    double frac;
    double drift;
    /* Channel c occupies capacity floats starting at c * capacity. */
    float* data;
    float* table;
    uint64_t readPos;
    /* Oldest frame the writer must preserve; stored by the reader only. */
    _Atomic uint64_t tail;
    _Atomic uint64_t writePos;
    _Atomic uint64_t dropped;
    _Atomic uint64_t underruns;
    _Atomic int32_t status;
};

/* A windowed sinc per phase, each row scaled to a DC gain of exactly 1. */
static void build_kernel(float* table, double ratio) {
    /* A ratio above 1 lowers the cut-off to avoid aliasing: ratio 2 gives 0.94 * 0.5 = 0.47, while
       ratios up to 1 keep 0.94. */
    const double fc = CUTOFF * fmin(1.0 / ratio, 1.0);
    for (int p = 0; p < KERNEL_PHASES; ++p) {
        float* row = table + (size_t)p * KERNEL_TAPS;
        double sum = 0.0;
        for (int j = 0; j < KERNEL_TAPS; ++j) {
            const double x = (double)(j - KERNEL_CENTER) - (double)p / KERNEL_PHASES;
            /* At x = 0 the quotient would be 0 / 0, so its limit fc is used. */
            const double h = fabs(x) < 1e-12 ? fc : sin(fc * PI * x) / (PI * x);
            const double w = 0.5 + 0.5 * cos(PI * x / 16.0);
            row[j] = (float)(h * w);
            sum += row[j];
        }
        /* Dividing by the row's own sum keeps the level equal across phases; otherwise a steady
           input would ripple as the fraction changes. */
        for (int j = 0; j < KERNEL_TAPS; ++j)
            row[j] = (float)(row[j] / sum);
    }
}

/* The minimum capacity of 8 makes the upper bound at least 4, so the two limits cannot cross. A
   target of 600 in a ring of 1024 becomes 512. */
static int32_t clamp_target(int32_t target, int32_t capacity) {
    if (target < 2) return 2;
    return target > capacity / 2 ? capacity / 2 : target;
}

kr_input_ring* kr_input_ring_create(int32_t channels, int32_t capacity, int32_t target,
                                    double ratio) {
    if (channels < 1 || channels > MAX_CHANNELS || capacity < MIN_CAPACITY) return NULL;
    /* Written as a negated range test so that a NaN ratio is refused too. */
    if (!(ratio > 0.0 && ratio <= MAX_RATIO)) return NULL;
    /* Zeroed memory starts the reader at position 0, unprimed and without drift, and leaves both
       pointers null for the cleanup below. */
    kr_input_ring* ring = calloc(1, sizeof *ring);
    if (!ring) return NULL;
    ring->data = calloc((size_t)channels * (size_t)capacity, sizeof *ring->data);
    ring->table = malloc((size_t)KERNEL_PHASES * KERNEL_TAPS * sizeof *ring->table);
    if (!ring->data || !ring->table) {
        kr_input_ring_destroy(ring);
        return NULL;
    }
    ring->channels = channels;
    ring->capacity = capacity;
    ring->target = clamp_target(target, capacity);
    ring->ratio = ratio;
    atomic_init(&ring->tail, 0);
    atomic_init(&ring->writePos, 0);
    atomic_init(&ring->dropped, 0);
    atomic_init(&ring->underruns, 0);
    atomic_init(&ring->status, 0);
    build_kernel(ring->table, ratio);
    return ring;
}

void kr_input_ring_destroy(kr_input_ring* ring) {
    if (!ring) return;
    free(ring->data);
    free(ring->table);
    free(ring);
}

int32_t kr_input_ring_write(kr_input_ring* ring, const float* const* planes, int32_t frames) {
    if (!ring || frames < 1) return 0;
    const uint64_t writePos = atomic_load_explicit(&ring->writePos, memory_order_relaxed);
    /* Acquire pairs with the reader's release store of tail: the reader has finished with the
       space before it is overwritten. */
    const uint64_t tail = atomic_load_explicit(&ring->tail, memory_order_acquire);
    const uint64_t capacity = (uint64_t)ring->capacity;
    /* The free space is capacity minus the frames from tail to writePos. With capacity 1024, tail
       85 and writePos 1000, 109 frames fit, and a block of 110 is dropped whole. */
    if (tail + capacity - writePos < (uint64_t)frames) {
        atomic_fetch_add_explicit(&ring->dropped, (uint64_t)frames, memory_order_relaxed);
        return 0;
    }
    const size_t start = (size_t)(writePos % capacity);
    /* The block is split where the ring ends: 100 frames at start 1000 of 1024 copy 24 to the end
       and 76 to the front. */
    const size_t beforeWrap = (size_t)frames < capacity - start ? (size_t)frames : capacity - start;
    for (int32_t c = 0; c < ring->channels; ++c) {
        float* plane = ring->data + (size_t)c * capacity;
        memcpy(plane + start, planes[c], beforeWrap * sizeof *plane);
        memcpy(plane, planes[c] + beforeWrap, ((size_t)frames - beforeWrap) * sizeof *plane);
    }
    /* Release makes the samples visible before the new position; publishing earlier would let the
       reader use unwritten frames. */
    atomic_store_explicit(&ring->writePos, writePos + (uint64_t)frames, memory_order_release);
    return frames;
}

static double clamp(double value, double limit) {
    return value < -limit ? -limit : (value > limit ? limit : value);
}

/* Nudges the step so that the fill drifts back towards the target. */
static void update_drift(kr_input_ring* ring, uint64_t available) {
    /* The error is relative to the target. A fill of twice the target gives 1, a correction of
       0.001, and moves a drift of 0 to 0.00002 in this call. */
    const double error = ((double)available - ring->target) / ring->target;
    const double correction = clamp(error * SERVO_GAIN, SERVO_LIMIT);
    ring->drift += (correction - ring->drift) * SERVO_SMOOTHING;
}

static float dot(const float* samples, const float* taps, size_t count) {
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i)
        sum += samples[i] * taps[i];
    return sum;
}

/* One output frame of every channel at the current read position. Taps before
 * `firstValid` (before the stream began) count as silence. */
static void interpolate(const kr_input_ring* ring, uint64_t firstValid, float* const* planes,
                        int32_t frame) {
    /* The fraction is below 1, so the row index stays within 0 .. 1023; 0.5 selects row 512. */
    const float* taps = ring->table + (size_t)(ring->frac * KERNEL_PHASES) * KERNEL_TAPS;
    const int64_t firstTap = (int64_t)ring->readPos - KERNEL_CENTER;
    /* Leaves out the taps that lie before firstValid. At read position 0 with firstValid 0, the
       first tap is at -15, so 15 taps are skipped and 17 remain. */
    const int64_t skip = (int64_t)firstValid > firstTap ? (int64_t)firstValid - firstTap : 0;
    const size_t capacity = (size_t)ring->capacity;
    const size_t start = (size_t)((uint64_t)(firstTap + skip) % capacity);
    const size_t count = (size_t)(KERNEL_TAPS - skip);
    const size_t beforeWrap = count < capacity - start ? count : capacity - start;
    taps += skip;
    for (int32_t c = 0; c < ring->channels; ++c) {
        const float* plane = ring->data + (size_t)c * capacity;
        planes[c][frame] = dot(plane + start, taps, beforeWrap) +
                           dot(plane, taps + beforeWrap, count - beforeWrap);
    }
}

int32_t kr_input_ring_read(kr_input_ring* ring, float* const* planes, int32_t frames) {
    if (!ring || frames < 1) return 0;
    /* Silence goes in first, so both the priming return and an underrun leave the unfilled part at
       zero. */
    for (int32_t c = 0; c < ring->channels; ++c)
        memset(planes[c], 0, (size_t)frames * sizeof(float));

    const uint64_t writePos = atomic_load_explicit(&ring->writePos, memory_order_acquire);
    const uint64_t target = (uint64_t)ring->target;
    uint64_t available = writePos - ring->readPos;
    if (!ring->primed) {
        if (available < target) return 0;
        ring->primed = 1;
    }
    if (available > OVERFLOW_FACTOR * target) {
        /* Drops the oldest backlog to bound the latency: with target 256, a fill of 1100 exceeds
           1024 and falls back to 256. */
        ring->readPos = writePos - target;
        ring->frac = 0.0;
        available = target;
    }
    update_drift(ring, available);
    const double step = ring->ratio * (1.0 + ring->drift);
    /* Still the tail from the previous call; it is advanced only after the loop, so the writer
       cannot reuse frames while they are being read. */
    const uint64_t firstValid = atomic_load_explicit(&ring->tail, memory_order_relaxed);

    int32_t produced = 0;
    for (; produced < frames; ++produced) {
        const double pos = ring->frac + step;
        /* The whole part moves readPos and the rest stays in frac. At step 0.91875 from 0, the
           first frame advances by 0 and the second by 1, leaving 0.8375. */
        const uint64_t advance = (uint64_t)pos;
        const uint64_t buffered = writePos - ring->readPos;
        /* Needs 17 frames for the kernel and enough to step over, so readPos cannot pass writePos. */
        if (buffered < LOOKAHEAD || buffered < advance) {
            atomic_fetch_add_explicit(&ring->underruns, 1, memory_order_relaxed);
            ring->primed = 0;
            ring->frac = 0.0;
            break;
        }
        interpolate(ring, firstValid, planes, produced);
        ring->readPos += advance;
        ring->frac = pos - (double)advance;
    }

    /* Keeps the 15 frames of history that the next call's kernel reaches back to: readPos 100
       gives tail 85. Near the start it stays at 0 to avoid unsigned wrap-around. */
    const uint64_t tail = ring->readPos > KERNEL_CENTER ? ring->readPos - KERNEL_CENTER : 0;
    atomic_store_explicit(&ring->tail, tail, memory_order_release);
    return produced;
}

uint64_t kr_input_ring_dropped(const kr_input_ring* ring) {
    return ring ? atomic_load_explicit(&ring->dropped, memory_order_relaxed) : 0;
}

uint64_t kr_input_ring_underruns(const kr_input_ring* ring) {
    return ring ? atomic_load_explicit(&ring->underruns, memory_order_relaxed) : 0;
}

void kr_input_ring_set_status(kr_input_ring* ring, int32_t status) {
    atomic_store_explicit(&ring->status, status, memory_order_relaxed);
}

int32_t kr_input_ring_status(const kr_input_ring* ring) {
    return atomic_load_explicit(&ring->status, memory_order_relaxed);
}
