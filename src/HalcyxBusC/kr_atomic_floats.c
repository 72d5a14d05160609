/*
 * Shares a fixed set of floats between threads through relaxed atomics. The header and its values
 * live in one block, so a single free releases both, and the count set at creation bounds every
 * later store and load.
 */
#include "HalcyxBusC/kr_atomic_floats.h"

#include <stdatomic.h>
#include <stdlib.h>

struct kr_atomic_floats {
    int32_t count;
    _Atomic float values[];
};

kr_atomic_floats* kr_atomic_floats_create(int32_t count) {
    if (count < 1) return NULL;
    kr_atomic_floats* array = malloc(sizeof *array + (size_t)count * sizeof array->values[0]);
    if (!array) return NULL;
    array->count = count;
    for (int32_t i = 0; i < count; ++i)
        atomic_init(&array->values[i], 0.0f);
    return array;
}

void kr_atomic_floats_destroy(kr_atomic_floats* array) {
    free(array);
}

void kr_atomic_float_store(kr_atomic_floats* array, int32_t index, float value) {
    if (index < 0 || index >= array->count) return;
    /* Relaxed order keeps each value whole but orders nothing around it, so it must not signal
       that other data is ready. */
    atomic_store_explicit(&array->values[index], value, memory_order_relaxed);
}

float kr_atomic_float_load(const kr_atomic_floats* array, int32_t index) {
    if (index < 0 || index >= array->count) return 0.0f;
    return atomic_load_explicit(&array->values[index], memory_order_relaxed);
}
