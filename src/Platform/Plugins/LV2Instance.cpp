/*
 * Runs a plug-in behind the host's render call. The first activation gives each port a buffer.
 * After that, a render pulls the host's input, applies the queued control writes and splits the
 * frames into runs; each run fills the input ports, resets the atom ports, runs the plug-in and
 * copies its audio out. Other threads hand over MIDI and control writes through two rings and read
 * control outputs from atomics, not from the port buffers. A render that finds the active flag
 * unset returns before it touches a buffer.
 */
#include "Platform/Plugins/LV2Instance.h"

#include <algorithm>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

namespace kr {

namespace {

// Bytes of each atom port's buffer, the sequence header included.
constexpr uint32_t kAtomCapacity = 8192;
// An atom's size leaves out its own 8-byte header, so 8192 bytes hold a body of 8184.
constexpr uint32_t kAtomBodyCapacity = kAtomCapacity - sizeof(LV2_Atom);

// An atom event with room for one queued MIDI message behind it.
struct MidiAtomEvent {
    // The bytes must come straight after the event, because appending copies body.size bytes from
    // just past its header.
    LV2_Atom_Event event;
    uint8_t bytes[MidiEventRing::kMaxEventBytes];
};

// A whole ring of events fits into one sequence, so a drain never has to stop.
constexpr uint32_t kPaddedMidiEvent = (sizeof(MidiAtomEvent) + 7) / 8 * 8;
static_assert(sizeof(LV2_Atom_Sequence_Body) + MidiEventRing::kCapacity * kPaddedMidiEvent <=
              kAtomBodyCapacity);

} // namespace

// The type IDs are mapped through world_, not the parameter, which has been moved from by then.
// The output values get their full size here because a vector of atomics cannot grow later.
LV2Instance::LV2Instance(std::shared_ptr<LV2World> world, LilvInstance* instance,
                         std::unique_ptr<LV2HostFeatures> features, LV2PortLayout ports,
                         uint32_t maxFrames)
    : world_(std::move(world)), instance_(instance), features_(std::move(features)),
      ports_(std::move(ports)), maxFrames_(maxFrames),
      sequenceType_(world_->urids().map(LV2_ATOM__Sequence)),
      chunkType_(world_->urids().map(LV2_ATOM__Chunk)),
      midiEventType_(world_->urids().map(LV2_MIDI__MidiEvent)),
      controlOutputValues_(ports_.ports.size()) {
    for (const auto& port : ports_.ports)
        if (port.kind == LV2PortLayout::Kind::control && !port.isInput)
            controlOutputPorts_.push_back(port.index);
}

LV2Instance::~LV2Instance() {
    deactivate();
    // Freeing closes the plug-in's library, which lilv tracks in the world.
    world_->locked([this] { lilv_instance_free(instance_); });
}

// A later activation keeps the buffers and the control values in them. The flag is set last, with
// release order, so a render that sees it also sees the connected buffers.
void LV2Instance::activate() {
    if (isActive()) return;
    if (!portsConnected_) connectPorts();
    lilv_instance_activate(instance_);
    active_.store(true, std::memory_order_release);
}

void LV2Instance::deactivate() {
    if (!isActive()) return;
    // Cleared before the plug-in is told, so a render that starts afterwards is turned away.
    active_.store(false, std::memory_order_release);
    lilv_instance_deactivate(instance_);
}

// The plug-in and the port lists keep pointers into these buffers, so the vectors get their full
// size before the loop hands out addresses.
void LV2Instance::connectPorts() {
    using Kind = LV2PortLayout::Kind;
    const size_t audioPorts = ports_.audioInputs.size() + ports_.audioOutputs.size();
    audio_.assign(audioPorts * maxFrames_, 0.0f);
    controls_.assign(ports_.ports.size(), 0.0f);
    silence_.assign(maxFrames_, 0.0f);
    scratch_.assign(maxFrames_, 0.0f);

    float* nextAudio = audio_.data();
    for (const auto& port : ports_.ports) {
        void* buffer = nullptr;
        switch (port.kind) {
        case Kind::audio:
            buffer = nextAudio;
            (port.isInput ? audioIn_ : audioOut_).push_back(nextAudio);
            nextAudio += maxFrames_;
            break;
        case Kind::control:
            controls_[port.index] = port.isInput ? port.defaultValue : 0.0f;
            buffer = &controls_[port.index];
            break;
        case Kind::atom: {
            // Growing atoms_ moves the inner vectors but not their heap blocks, so sequence
            // pointers taken earlier stay valid. The uint64_t elements give the 8-byte alignment
            // atoms need.
            auto& block = atoms_.emplace_back(kAtomCapacity / sizeof(uint64_t), 0);
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(block.data());
            (port.isInput ? atomIn_ : atomOut_).push_back(sequence);
            if (ports_.midiInput == port.index) midiIn_ = sequence;
            buffer = sequence;
            break;
        }
        case Kind::cv:
        case Kind::other:
            // Inputs of these kinds all share one block of zeros, and outputs of these kinds
            // overwrite one block that is not read here.
            buffer = port.isInput ? silence_.data() : scratch_.data();
            break;
        }
        lilv_instance_connect_port(instance_, port.index, buffer);
    }
    portsConnected_ = true;
}

// Each buffer needs 4 bytes per frame: 512 frames take at least 2048 bytes.
bool LV2Instance::fits(AudioBufferList output, uint32_t frames) {
    return std::ranges::all_of(output, [frames](const AudioBuffer& buffer) {
        return buffer.data && buffer.byteSize >= frames * sizeof(float);
    });
}

RenderStatus LV2Instance::render(RenderFlags& flags, const AudioTimeStamp& timestamp,
                                 uint32_t frames, int64_t outputBus, AudioBufferList output,
                                 PullInputBlock* pullInput) {
    if (!isActive()) return kRenderNotActive;
    if (outputBus != 0 || output.empty() || !fits(output, frames)) return kRenderBadBuffers;

    // The input lands in the output buffers: the first two, as left and right.
    std::array<AudioBuffer, 2> inputStorage{};
    AudioBufferList input;
    if (pullInput && !audioIn_.empty()) {
        // Only the buffer descriptors are copied; the samples land in the host's own memory. With
        // a single output buffer the input has one channel, and feedInputs finds no right side.
        input = {inputStorage.data(), std::min(output.size(), inputStorage.size())};
        std::copy_n(output.begin(), input.size(), input.begin());
        const RenderStatus status = pullInput->pull(flags, timestamp, frames, 0, input);
        // Returning before the rings are drained keeps queued control writes and MIDI for the next
        // render.
        if (status != kRenderNoError) return status;
    }

    applyControlWrites();
    // With maxFrames_ at 512, 1200 frames become runs of 512, 512 and 176. maxFrames_ must be
    // above 0 or the offset would not advance. Within a run, the inputs are read before
    // takeOutputs overwrites the same frames.
    for (uint32_t offset = 0; offset < frames; offset += maxFrames_) {
        const uint32_t run = std::min(maxFrames_, frames - offset);
        feedInputs(input, offset, run);
        prepareAtomPorts(offset == 0);
        lilv_instance_run(instance_, run);
        takeOutputs(output, offset, run);
    }
    keepControlOutputs();
    return kRenderNoError;
}

void LV2Instance::applyControlWrites() {
    ControlWriteRing::Write write;
    // Writes are applied in queue order, so the last one to a port wins. The port number comes
    // from the editor and is checked before it is used as an index.
    while (controlWrites_.pop(write)) {
        if (write.port >= ports_.ports.size()) continue;
        const auto& port = ports_.ports[write.port];
        if (port.kind == LV2PortLayout::Kind::control && port.isInput)
            controls_[write.port] = write.value;
    }
}

void LV2Instance::keepControlOutputs() {
    for (uint32_t port : controlOutputPorts_)
        controlOutputValues_[port].store(controls_[port], std::memory_order_relaxed);
}

// A channel the host did not supply is null here and becomes silence, as both do when there is no
// input block. For a mono plug-in, 0.8 on the left and 0.4 on the right give 0.6.
void LV2Instance::feedInputs(AudioBufferList input, uint32_t offset, uint32_t frames) {
    const auto channel = [&](size_t i) {
        return i < input.size() ? input[i].data + offset : nullptr;
    };
    const float* left = channel(0);
    const float* right = channel(1);
    if (audioIn_.size() == 1) {
        float* mono = audioIn_[0];
        if (left && right)
            for (uint32_t k = 0; k < frames; ++k)
                mono[k] = 0.5f * (left[k] + right[k]);
        else if (left)
            std::copy_n(left, frames, mono);
        else
            std::fill_n(mono, frames, 0.0f);
        return;
    }
    // Inputs past the first two are never written and stay silent.
    for (size_t i = 0; i < std::min<size_t>(audioIn_.size(), 2); ++i) {
        const float* source = i == 0 ? left : right;
        if (source)
            std::copy_n(source, frames, audioIn_[i]);
        else
            std::fill_n(audioIn_[i], frames, 0.0f);
    }
}

// Runs before every run, since the plug-in may have overwritten the headers of its output
// sequences and the inputs still hold the previous run's events. Only the first run delivers MIDI.
void LV2Instance::prepareAtomPorts(bool deliverMidi) {
    for (LV2_Atom_Sequence* sequence : atomIn_) {
        sequence->atom.type = sequenceType_;
        lv2_atom_sequence_clear(sequence);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }
    // Outputs announce the room they have.
    for (LV2_Atom_Sequence* sequence : atomOut_)
        sequence->atom = {kAtomBodyCapacity, chunkType_};

    if (!deliverMidi || !midiIn_) return;
    MidiEventRing::Event queued;
    while (midi_.pop(queued)) {
        MidiAtomEvent event{};
        event.event.time.frames = 0;
        event.event.body = {queued.size, midiEventType_};
        std::copy_n(queued.bytes.begin(), queued.size, event.bytes);
        lv2_atom_sequence_append_event(midiIn_, kAtomBodyCapacity, &event.event);
    }
}

// A single output serves every channel; with none at all, each channel gets null and so silence.
const float* LV2Instance::outputSource(size_t channel) const {
    if (audioOut_.size() == 1) return audioOut_[0];
    return channel < std::min<size_t>(audioOut_.size(), 2) ? audioOut_[channel] : nullptr;
}

// Every host buffer is written, because it may still hold the input that was pulled into it.
void LV2Instance::takeOutputs(AudioBufferList output, uint32_t offset, uint32_t frames) {
    for (size_t channel = 0; channel < output.size(); ++channel) {
        float* target = output[channel].data + offset;
        if (const float* source = outputSource(channel))
            std::copy_n(source, frames, target);
        else
            std::fill_n(target, frames, 0.0f);
    }
}

void LV2Instance::send(int64_t, uint8_t, std::span<const uint8_t> bytes) {
    midi_.push(bytes);
}

} // namespace kr
