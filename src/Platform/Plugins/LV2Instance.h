#pragma once

#include "Platform/MIDI/MidiEventRing.h"
#include "Platform/Plugins/ControlWriteRing.h"
#include "Platform/Plugins/LV2HostFeatures.h"
#include "Platform/Plugins/LV2PortLayout.h"
#include "Platform/Plugins/LV2World.h"
#include "Platform/Plugins/PluginBlocks.h"

#include <atomic>
#include <cstdint>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <memory>
#include <vector>

namespace kr {

// A running LV2 plug-in: its lilv instance, the buffers its ports are
// connected to, and the render and MIDI entry points. The render copies the
// host's stereo signal into the plug-in's audio inputs and its outputs back
// (a mono input gets (L + R) / 2, a mono output feeds both sides, ports beyond
// the first two get silence or write to scratch) in runs of at most maxFrames.
// MIDI and an editor's control writes wait in lock-free rings and reach the
// plug-in at frame 0 of the next render; control outputs are kept after each
// run for the editor to read. It is released on the main thread, by its last owner.
class LV2Instance final : public RenderBlock, public MidiBlock {
public:
    // Status of a render that cannot run: the unit is not active, or the
    // buffers do not fit the call.
    static constexpr RenderStatus kRenderNotActive = -1;
    static constexpr RenderStatus kRenderBadBuffers = -2;

    // Takes ownership of `instance`, made with `features` from a plug-in of `world`.
    LV2Instance(std::shared_ptr<LV2World> world, LilvInstance* instance,
                std::unique_ptr<LV2HostFeatures> features, LV2PortLayout ports, uint32_t maxFrames);
    ~LV2Instance() override;
    LV2Instance(const LV2Instance&) = delete;
    LV2Instance& operator=(const LV2Instance&) = delete;

    // Main thread. activate() connects the ports (making their buffers the
    // first time) and activates the plug-in; deactivate() only deactivates it.
    void activate();
    void deactivate();
    bool isActive() const { return active_.load(std::memory_order_acquire); }

    // Render thread. The input is pulled into `output`, and each run reads its
    // frames from there before it writes them.
    RenderStatus render(RenderFlags& flags, const AudioTimeStamp& timestamp, uint32_t frames,
                        int64_t outputBus, AudioBufferList output,
                        PullInputBlock* pullInput) override;

    // MIDI threads. The time is not used: events play at the next render's start.
    void send(int64_t eventSampleTime, uint8_t cable, std::span<const uint8_t> bytes) override;

    // The editor's thread. A write to a port that is not a control input is
    // dropped by the render; false when the ring is full.
    bool writeControl(uint32_t port, float value) { return controlWrites_.push({port, value}); }
    // The control outputs by port index, and each one's value after the last run.
    const std::vector<uint32_t>& controlOutputs() const { return controlOutputPorts_; }
    float controlOutput(uint32_t port) const {
        return controlOutputValues_[port].load(std::memory_order_relaxed);
    }

    const std::shared_ptr<LV2World>& world() const { return world_; }
    // The plug-in's own instance handle, for editors that reach into it.
    LV2_Handle handle() const { return lilv_instance_get_handle(instance_); }

private:
    static bool fits(AudioBufferList output, uint32_t frames);
    void connectPorts();
    void feedInputs(AudioBufferList input, uint32_t offset, uint32_t frames);
    void prepareAtomPorts(bool deliverMidi);
    void takeOutputs(AudioBufferList output, uint32_t offset, uint32_t frames);
    void applyControlWrites();
    void keepControlOutputs();
    // The plug-in output that buffer `channel` of the host's output gets, or null.
    const float* outputSource(size_t channel) const;

    std::shared_ptr<LV2World> world_;
    LilvInstance* instance_;
    std::unique_ptr<LV2HostFeatures> features_;
    LV2PortLayout ports_;
    uint32_t maxFrames_;
    LV2_URID sequenceType_, chunkType_, midiEventType_;

    // Port buffers: one block of maxFrames per audio port, the control values by
    // port index, silence and scratch for other ports, one block per atom port.
    std::vector<float> audio_;
    std::vector<float*> audioIn_, audioOut_;
    std::vector<float> controls_;
    std::vector<float> silence_, scratch_;
    std::vector<std::vector<uint64_t>> atoms_;
    std::vector<LV2_Atom_Sequence*> atomIn_, atomOut_;
    LV2_Atom_Sequence* midiIn_ = nullptr;
    bool portsConnected_ = false;

    MidiEventRing midi_;
    ControlWriteRing controlWrites_;
    std::vector<uint32_t> controlOutputPorts_;
    std::vector<std::atomic<float>> controlOutputValues_; // by port index
    std::atomic<bool> active_{false};
};

} // namespace kr
