/*
 * Picks the MIDI backend for the process: JACK first, then ALSA, then the virtual one, which needs
 * no probe. An installed system takes precedence over that choice.
 */
#include "Platform/MIDI/MidiSystem.h"

#include "Platform/MIDI/JackMidiSystem.h"
#include "Platform/MIDI/RtMidiSystem.h"
#include "Platform/MIDI/VirtualMidiSystem.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kr {

namespace {

std::atomic<MidiSystem*> installed{nullptr};

std::unique_ptr<MidiSystem> chooseBackend() {
    const char* forced = std::getenv("KORVALIN_MIDI_BACKEND");
    // Only the value "virtual" skips the probes; any other is ignored.
    if (!forced || std::string_view(forced) != "virtual") {
        if (auto jack = JackMidiSystem::connect({})) return jack;
        if (!RtMidiSystem::sequencerPresent()) {
            std::puts("MIDI: no ALSA sequencer on this machine");
        } else if (auto alsa = RtMidiSystem::connect()) {
            return alsa;
        } else {
            std::puts("MIDI: no JACK or ALSA MIDI answers; using the virtual MIDI backend.");
        }
        std::fflush(stdout);
    }
    return std::make_unique<VirtualMidiSystem>();
}

} // namespace

MidiSystem& MidiSystem::system() {
    // Checked on each call, so installing null brings back the chosen backend.
    if (MidiSystem* system = installed.load(std::memory_order_acquire)) return *system;
    // Chosen once, at the first call that finds nothing installed, and never destroyed.
    static MidiSystem* const chosen = chooseBackend().release();
    return *chosen;
}

void MidiSystem::install(MidiSystem* system) {
    installed.store(system, std::memory_order_release);
}

} // namespace kr
