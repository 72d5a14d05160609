#ifndef HALCYX_BUS_HOST_H
#define HALCYX_BUS_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The shared-memory audio bus through which sibling programs send stereo audio
 * into the looper. Its layout is a format shared with those programs, native
 * byte order:
 *   header: uint32 magic 'HCYX', uint32 sample rate 48000
 *   8 slots at HALCYX_BUS_HEADER_BYTES + i * HALCYX_BUS_SLOT_BYTES, each:
 *     uint64 write count (frames written; stored with release order after the frames)
 *     4096 interleaved stereo float32 frames, frame n at index n mod 4096
 *     32-byte NUL-terminated name, int32 active, 4 reserved bytes
 * One writer per slot; the looper is the host that mixes every active slot. */
#define HALCYX_BUS_NAME "/halcyx-bus"
#define HALCYX_BUS_MAGIC 0x48435958u
#define HALCYX_BUS_SAMPLE_RATE 48000u
#define HALCYX_BUS_SLOT_COUNT 8
#define HALCYX_BUS_SLOT_FRAMES 4096
#define HALCYX_BUS_NAME_BYTES 32
#define HALCYX_BUS_HEADER_BYTES 8
#define HALCYX_BUS_SLOT_BYTES 32816
#define HALCYX_BUS_BYTES 262536
/* Field offsets inside a slot. */
#define HALCYX_BUS_SLOT_WRITE_COUNT_OFFSET 0
#define HALCYX_BUS_SLOT_FRAMES_OFFSET 8
#define HALCYX_BUS_SLOT_NAME_OFFSET 32776
#define HALCYX_BUS_SLOT_ACTIVE_OFFSET 32808

typedef struct halcyx_bus_host halcyx_bus_host;

/* One active slot as the user interface lists it. */
typedef struct HalcyxBusSlotInfo {
    int32_t active;
    char name[HALCYX_BUS_NAME_BYTES];
} HalcyxBusSlotInfo;

/* Opens or creates HALCYX_BUS_NAME (owner read/write only) and attaches to it;
 * a block without the magic is wiped and initialised. Null on failure, with the
 * system error printed to stderr. */
halcyx_bus_host* halcyx_bus_host_open(void);
/* The same for another shared-memory object name (tests use their own). */
halcyx_bus_host* halcyx_bus_host_open_named(const char* objectName);
/* Unmaps the block (the object stays) and frees the host; null is allowed. */
void halcyx_bus_host_close(halcyx_bus_host* host);

/* Render thread: takes every frame published since the previous call from each
 * active slot and adds the oldest of them (at most `frames`) into outL and
 * outR. Null host: nothing. No lock, no allocation. */
void halcyx_bus_host_mix(halcyx_bus_host* host, float* outL, float* outR, int32_t frames);

/* Writes up to `max` records of the active slots in slot order; returns how many. */
int32_t halcyx_bus_host_get_slots(const halcyx_bus_host* host, HalcyxBusSlotInfo* out, int32_t max);

#ifdef __cplusplus
}
#endif

#endif
