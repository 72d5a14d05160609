#ifndef KR_ATOMIC_FLOATS_H
#define KR_ATOMIC_FLOATS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A fixed array of floats shared between threads: each load and store is one
 * relaxed atomic 32-bit access, so a reader sees either the old or the new
 * value. Gains go from the user interface to the render, meters come back. */
typedef struct kr_atomic_floats kr_atomic_floats;

/* A zero-filled array of `count` values; null when count < 1 or memory is short. */
kr_atomic_floats* kr_atomic_floats_create(int32_t count);
void kr_atomic_floats_destroy(kr_atomic_floats* array);

/* The array must be valid; an index outside 0 .. count - 1 stores nothing. */
void kr_atomic_float_store(kr_atomic_floats* array, int32_t index, float value);
/* The array must be valid; an index outside 0 .. count - 1 reads 0. */
float kr_atomic_float_load(const kr_atomic_floats* array, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
