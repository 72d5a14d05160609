#ifndef KR_INPUT_RING_H
#define KR_INPUT_RING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A single-producer single-consumer ring of planar float channels between an
 * input device's callback (writer) and the render thread (reader). The reader
 * resamples from the device rate to the engine rate with a 32-tap windowed-sinc
 * kernel and a slow drift servo that holds the fill near its target.
 *
 * Every function accepts a null ring and then does nothing and returns 0,
 * except kr_input_ring_set_status and kr_input_ring_status. Nothing allocates
 * or locks after creation. */
typedef struct kr_input_ring kr_input_ring;

/* Null when channels is outside 1 .. 64, capacity < 8, ratio (device rate /
 * engine rate) is not in (0, 16], or memory is short. The target fill is
 * clamped to 2 .. capacity / 2. */
kr_input_ring* kr_input_ring_create(int32_t channels, int32_t capacity, int32_t target,
                                    double ratio);
void kr_input_ring_destroy(kr_input_ring* ring);

/* Writer: copies `frames` frames of every plane, all or nothing. A block that
 * does not fit is counted in `dropped` and 0 is returned. */
int32_t kr_input_ring_write(kr_input_ring* ring, const float* const* planes, int32_t frames);
/* Reader: fills `frames` frames of every output plane, resampled; returns how
 * many frames came from the ring (the rest of each plane is zero). */
int32_t kr_input_ring_read(kr_input_ring* ring, float* const* planes, int32_t frames);

uint64_t kr_input_ring_dropped(const kr_input_ring* ring);
uint64_t kr_input_ring_underruns(const kr_input_ring* ring);

/* The last status of the input callback (0 = it delivered); the ring must be valid. */
void kr_input_ring_set_status(kr_input_ring* ring, int32_t status);
int32_t kr_input_ring_status(const kr_input_ring* ring);

#ifdef __cplusplus
}
#endif

#endif
