#include "Audio/AudioDeviceListListener.h"

#include "Platform/Queues/CancelToken.h"

namespace kr {

// The one pending call that every trigger moves; main queue only.
struct AudioDeviceListListener::Debounce {
    MainQueue& queue;
    std::function<void()> onChange;
    CancelToken pending;

    static void trigger(const std::weak_ptr<Debounce>& weak) {
        auto self = weak.lock();
        if (!self) return;
        self->pending.cancel();
        self->pending = self->queue.postAfter(kDebounce, [weak] {
            if (auto debounce = weak.lock()) debounce->onChange();
        });
    }
};

AudioDeviceListListener::AudioDeviceListListener(AudioHardware& hardware,
                                                 NotificationCenter& center, MainQueue& queue,
                                                 std::function<void()> onChange)
    : debounce_(std::make_shared<Debounce>(Debounce{queue, std::move(onChange), {}})) {
    std::weak_ptr<Debounce> weak = debounce_;
    for (AudioSystemProperty property :
         {AudioSystemProperty::deviceList, AudioSystemProperty::defaultInputDevice,
          AudioSystemProperty::defaultOutputDevice})
        subscriptions_.push_back(
            hardware.addListener(property, [weak] { Debounce::trigger(weak); }));
    // Posters of the notification may be on any thread; the debounce lives
    // on the main queue.
    subscriptions_.push_back(
        center.addObserver(kInputFormatChangedNotification, [weak, &queue](const Notification&) {
            queue.post([weak] { Debounce::trigger(weak); });
        }));
}

void installAudioDeviceListListener(std::function<void()> onChange) {
    // Never destroyed: the listeners stay for the life of the process.
    static auto* installed = new std::vector<std::unique_ptr<AudioDeviceListListener>>();
    installed->push_back(std::make_unique<AudioDeviceListListener>(
        AudioHardware::system(), NotificationCenter::defaultCenter(), MainQueue::main(),
        std::move(onChange)));
}

} // namespace kr
