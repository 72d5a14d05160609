#define _POSIX_C_SOURCE 200809L

#include "HalcyxBusC/halcyx_bus_host.h"

#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct bus_slot {
    _Atomic uint64_t writeCount;
    float frames[HALCYX_BUS_SLOT_FRAMES][2];
    char name[HALCYX_BUS_NAME_BYTES];
    _Atomic int32_t active;
    int32_t reserved;
} bus_slot;

typedef struct bus_block {
    _Atomic uint32_t magic;
    uint32_t sampleRate;
    bus_slot slots[HALCYX_BUS_SLOT_COUNT];
} bus_block;

_Static_assert(offsetof(bus_slot, writeCount) == HALCYX_BUS_SLOT_WRITE_COUNT_OFFSET, "layout");
_Static_assert(offsetof(bus_slot, frames) == HALCYX_BUS_SLOT_FRAMES_OFFSET, "layout");
_Static_assert(offsetof(bus_slot, name) == HALCYX_BUS_SLOT_NAME_OFFSET, "layout");
_Static_assert(offsetof(bus_slot, active) == HALCYX_BUS_SLOT_ACTIVE_OFFSET, "layout");
_Static_assert(sizeof(bus_slot) == HALCYX_BUS_SLOT_BYTES, "layout");
_Static_assert(offsetof(bus_block, slots) == HALCYX_BUS_HEADER_BYTES, "layout");
_Static_assert(sizeof(bus_block) == HALCYX_BUS_BYTES, "layout");
_Static_assert(ATOMIC_LLONG_LOCK_FREE == 2, "write counts are shared with other processes");
_Static_assert((HALCYX_BUS_SLOT_FRAMES & (HALCYX_BUS_SLOT_FRAMES - 1)) == 0, "ring mask");

struct halcyx_bus_host {
    bus_block* block;
    /* Per slot, the write count up to which frames were taken. */
    uint64_t consumed[HALCYX_BUS_SLOT_COUNT];
};

/* Maps the object, growing it to the bus size first when it is smaller. */
static bus_block* map_block(const char* objectName) {
    const int fd = shm_open(objectName, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        perror("halcyx-bus: shm_open");
        return NULL;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < HALCYX_BUS_BYTES) {
        if (ftruncate(fd, HALCYX_BUS_BYTES) != 0) {
            perror("halcyx-bus: ftruncate");
            close(fd);
            return NULL;
        }
    }
    void* mapping = mmap(NULL, HALCYX_BUS_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) perror("halcyx-bus: mmap");
    close(fd);
    return mapping == MAP_FAILED ? NULL : mapping;
}

/* A block without the magic (new, another layout or garbage) is wiped, even
 * while others have it mapped; the magic goes in last. */
static void attach(bus_block* block) {
    if (atomic_load_explicit(&block->magic, memory_order_acquire) == HALCYX_BUS_MAGIC) {
        fprintf(stderr, "halcyx-bus: reattached (%d slots)\n", HALCYX_BUS_SLOT_COUNT);
        return;
    }
    memset(block, 0, sizeof *block);
    block->sampleRate = HALCYX_BUS_SAMPLE_RATE;
    atomic_store_explicit(&block->magic, HALCYX_BUS_MAGIC, memory_order_release);
    fprintf(stderr, "halcyx-bus: created (%zu bytes, %d slots)\n", sizeof *block,
            HALCYX_BUS_SLOT_COUNT);
}

halcyx_bus_host* halcyx_bus_host_open(void) {
    return halcyx_bus_host_open_named(HALCYX_BUS_NAME);
}

halcyx_bus_host* halcyx_bus_host_open_named(const char* objectName) {
    bus_block* block = map_block(objectName);
    if (!block) return NULL;
    attach(block);
    halcyx_bus_host* host = calloc(1, sizeof *host);
    if (!host) {
        munmap(block, sizeof *block);
        return NULL;
    }
    host->block = block;
    /* Only frames written from now on are mixed. */
    for (int i = 0; i < HALCYX_BUS_SLOT_COUNT; ++i)
        host->consumed[i] = atomic_load_explicit(&block->slots[i].writeCount, memory_order_acquire);
    return host;
}

void halcyx_bus_host_close(halcyx_bus_host* host) {
    if (!host) return;
    if (host->block) munmap(host->block, sizeof *host->block);
    free(host);
}

static void add_frames(const bus_slot* slot, uint64_t first, uint64_t count, float* outL,
                       float* outR) {
    for (uint64_t k = 0; k < count; ++k) {
        const float* frame = slot->frames[(first + k) & (HALCYX_BUS_SLOT_FRAMES - 1)];
        outL[k] += frame[0];
        outR[k] += frame[1];
    }
}

void halcyx_bus_host_mix(halcyx_bus_host* host, float* outL, float* outR, int32_t frames) {
    if (!host || !host->block) return;
    for (int i = 0; i < HALCYX_BUS_SLOT_COUNT; ++i) {
        const bus_slot* slot = &host->block->slots[i];
        if (!atomic_load_explicit(&slot->active, memory_order_relaxed)) continue;
        const uint64_t written = atomic_load_explicit(&slot->writeCount, memory_order_acquire);
        /* Signed, so that a writer that restarted from 0 adds nothing until it catches up. */
        const int64_t pending = (int64_t)(written - host->consumed[i]);
        if (pending < 1) continue;
        /* Everything pending is consumed; the oldest frames fill the buffer, so the
         * bus never lags by more than one buffer. */
        const uint64_t taken =
            pending < HALCYX_BUS_SLOT_FRAMES ? (uint64_t)pending : HALCYX_BUS_SLOT_FRAMES;
        if (frames >= 1) {
            const uint64_t count = taken < (uint64_t)frames ? taken : (uint64_t)frames;
            add_frames(slot, written - taken, count, outL, outR);
        }
        host->consumed[i] = written;
    }
}

int32_t halcyx_bus_host_get_slots(const halcyx_bus_host* host, HalcyxBusSlotInfo* out,
                                  int32_t max) {
    if (!host || !host->block || !out || max < 1) return 0;
    int32_t written = 0;
    for (int i = 0; i < HALCYX_BUS_SLOT_COUNT && written < max; ++i) {
        const bus_slot* slot = &host->block->slots[i];
        if (!atomic_load_explicit(&slot->active, memory_order_relaxed)) continue;
        HalcyxBusSlotInfo* info = &out[written++];
        info->active = 1;
        memcpy(info->name, slot->name, HALCYX_BUS_NAME_BYTES);
        info->name[HALCYX_BUS_NAME_BYTES - 1] = '\0';
    }
    return written;
}
