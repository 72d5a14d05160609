#pragma once

#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinState.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/ViewTuningState.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"
#include "support/ScopedDefaults.h"

#include <QImage>
#include <QPainter>
#include <cstdint>

namespace kr::test {

// A sampler state without an engine, on a manual main queue, with material
// the test writes; what the render would publish is handed in by hand.
class KerfinFixture {
public:
    KerfinFixture() {
        viewsApp();
        MainQueue::install(&queue);
        state.normalizeInput = false;
    }
    ~KerfinFixture() {
        state.stopSync();
        MainQueue::install(nullptr);
    }
    KerfinFixture(const KerfinFixture&) = delete;
    KerfinFixture& operator=(const KerfinFixture&) = delete;

    // `frames` silent frames at 48 kHz cut into `divisions` sections.
    void load(int64_t frames, int64_t divisions) {
        state.load(TapeBuffer(48000, TapeBuffer::Frames{frames}), 0, frames, 1, divisions);
    }
    // Frames [from, to) at (value, −value).
    void fill(int64_t from, int64_t to, float value) {
        const auto buffer = state.buffer();
        for (int64_t f = from; f < to; ++f)
            buffer->setFrame(f, {value, -value});
    }
    // The record flags as a render cycle publishes them, taken in by one sync.
    void publish(bool armed, bool recording) {
        KerfinRenderState published;
        published.isRecordArmed = armed;
        published.isRecording = recording;
        published.length = state.length();
        published.handOverRequest = state.renderSnapshot().handOverRequest;
        state.applyRenderState(published);
        state.startSync();
        queue.advance(KerfinState::kSyncInterval);
        state.stopSync();
    }

    ScopedDefaults defaults;
    ManualMainQueue queue;
    KerfinState state;
    ViewTuningState tuning;
};

// `top` painted over opaque `bottom`, as an image holds it.
inline QColor over(const QColor& bottom, const QColor& top) {
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    one.fill(bottom);
    QPainter painter(&one);
    painter.fillRect(0, 0, 1, 1, top);
    painter.end();
    return one.pixelColor(0, 0);
}

inline QColor whiteF(double level, double a = 1) {
    return rgbF(level, level, level, a);
}

} // namespace kr::test
