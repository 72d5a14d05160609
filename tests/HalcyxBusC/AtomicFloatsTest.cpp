/*
 * Exercises the C array of atomic floats through create, store, load and destroy: its limits
 * first, then one writer thread against one reader. The Array alias owns each array, so it is
 * destroyed even when an assertion leaves a test early.
 */
#include "HalcyxBusC/kr_atomic_floats.h"

#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kr {
namespace {

struct ArrayDeleter {
    void operator()(kr_atomic_floats* array) const { kr_atomic_floats_destroy(array); }
};
using Array = std::unique_ptr<kr_atomic_floats, ArrayDeleter>;

TEST(AtomicFloats, CreatesAZeroFilledArrayOfAPositiveCount) {
    EXPECT_EQ(kr_atomic_floats_create(0), nullptr);
    EXPECT_EQ(kr_atomic_floats_create(-1), nullptr);
    Array array(kr_atomic_floats_create(192));
    ASSERT_TRUE(array);
    for (int32_t i = 0; i < 192; ++i)
        ASSERT_EQ(kr_atomic_float_load(array.get(), i), 0.0f);
    kr_atomic_floats_destroy(nullptr);
}

TEST(AtomicFloats, StoresAndLoadsOnlyInsideTheArray) {
    Array array(kr_atomic_floats_create(4));
    for (int32_t i = 0; i < 4; ++i)
        kr_atomic_float_store(array.get(), i, 0.5f * i);
    // The nearest index outside on each side and both extremes: a store there is ignored and a
    // load gives 0. The loop below shows that no neighbour was hit.
    for (int32_t index : {-1, 4, INT32_MAX, INT32_MIN}) {
        kr_atomic_float_store(array.get(), index, 9.0f);
        EXPECT_EQ(kr_atomic_float_load(array.get(), index), 0.0f) << index;
    }
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(kr_atomic_float_load(array.get(), i), 0.5f * i);
}

TEST(AtomicFloats, AReaderSeesOnlyValuesThatWereStored) {
    Array array(kr_atomic_floats_create(1));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100000; ++i)
            kr_atomic_float_store(array.get(), 0, i % 2 ? 1.0f : -2.5f);
        done = true;
    });
    while (!done) {
        const float value = kr_atomic_float_load(array.get(), 0);
        // Zero is possible only before the first store; any other value would be a mix of two
        // stores.
        ASSERT_TRUE(value == 0.0f || value == 1.0f || value == -2.5f) << value;
    }
    writer.join();
}

} // namespace
} // namespace kr
