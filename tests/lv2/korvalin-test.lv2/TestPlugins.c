// Small LV2 plug-ins whose output tells the tests what the host did.

#include <lv2/core/lv2.h>
#include <stdint.h>
#include <stdlib.h>

// Implements four tiny LV2 plug-ins that share one instance struct, one instantiate and one
// cleanup. The descriptor table pairs each with a connect function, which stores the host's buffer
// pointers, and a run function, which reads and writes through them. Nothing checks those
// pointers, so the host has to connect every port a run function uses before it runs.
#define TEST_URI "http://korvalin.test/lv2#"

typedef struct {
    const float* in[2];
    float* out[2];
    const float* gain;
    float* level;
} Plugin;

static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* path,
                              const LV2_Feature* const* features) {
    (void)descriptor;
    (void)rate;
    (void)path;
    (void)features;
    // Zeroed memory leaves each port unconnected as a null pointer; a failed allocation returns
    // null, which LV2 takes as a failed instantiation.
    return calloc(1, sizeof(Plugin));
}

static void cleanup(LV2_Handle instance) {
    free(instance);
}

// Ports 0, 1: audio in; 2, 3: audio out; 4: gain (the pass-through only).
static void connectStereo(LV2_Handle instance, uint32_t port, void* data) {
    Plugin* plugin = (Plugin*)instance;
    if (port < 2)
        plugin->in[port] = data;
    else if (port < 4)
        plugin->out[port - 2] = data;
    else
        plugin->gain = data;
}

// As the stereo pass-through, with port 5: the gain echoed.
static void connectEditor(LV2_Handle instance, uint32_t port, void* data) {
    if (port == 5)
        ((Plugin*)instance)->level = data;
    else
        connectStereo(instance, port, data);
}

// Port 0: audio in; 1: audio out.
static void connectMono(LV2_Handle instance, uint32_t port, void* data) {
    Plugin* plugin = (Plugin*)instance;
    if (port == 0)
        plugin->in[0] = data;
    else
        plugin->out[0] = data;
}

// Writes the length of the run it is in to every frame of both outputs.
static void runLength(LV2_Handle instance, uint32_t frames) {
    // The length is stored as a float: a run of 512 frames fills both outputs with 512.0, so a
    // block that the host split shows up as smaller values.
    Plugin* plugin = (Plugin*)instance;
    for (uint32_t i = 0; i < frames; ++i)
        plugin->out[0][i] = plugin->out[1][i] = (float)frames;
}

static void runMono(LV2_Handle instance, uint32_t frames) {
    Plugin* plugin = (Plugin*)instance;
    for (uint32_t i = 0; i < frames; ++i)
        plugin->out[0][i] = plugin->in[0][i];
}

static void runGain(LV2_Handle instance, uint32_t frames) {
    Plugin* plugin = (Plugin*)instance;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            plugin->out[c][i] = plugin->in[c][i] * *plugin->gain;
}

static void runEditor(LV2_Handle instance, uint32_t frames) {
    // The echo is written once per run, even for a run of 0 frames: with gain 0.5 the level port
    // holds 0.5 afterwards.
    runGain(instance, frames);
    *((Plugin*)instance)->level = *((Plugin*)instance)->gain;
}

static const LV2_Descriptor descriptors[] = {
    {TEST_URI "RunLength", instantiate, connectStereo, NULL, runLength, NULL, cleanup, NULL},
    {TEST_URI "Mono", instantiate, connectMono, NULL, runMono, NULL, cleanup, NULL},
    {TEST_URI "Nameless", instantiate, connectStereo, NULL, runGain, NULL, cleanup, NULL},
    {TEST_URI "Editor", instantiate, connectEditor, NULL, runEditor, NULL, cleanup, NULL},
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // Hosts count up from 0 until they get null, here at index 4.
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
