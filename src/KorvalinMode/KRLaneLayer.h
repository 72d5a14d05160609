#pragma once

#include "KorvalinMode/KRPicture.h"
#include "KorvalinMode/KRRGB.h"
#include "KorvalinMode/KRRect.h"
#include "KorvalinMode/KRView.h"

#include <QPainter>
#include <cstdint>
#include <optional>
#include <span>

namespace kr {

// The part of one lane's picture that stands still from frame to frame (the
// lane's ground and the waveform's underglow), kept in an image and drawn
// again only when what it is drawn from changes; the frame lays it down and
// paints what moves over it. Main thread.
class KRLaneLayer {
public:
    // Everything the picture is drawn from: equal keys, equal pictures.
    struct Key {
        KRRect lane;
        KRRect tape;
        double displayScale = 1;
        bool active = false;
        bool recording = false;
        bool gutter = false;
        bool muted = false;
        bool sideB = false;
        bool loopShown = false;
        KRView view;
        bool refOn = false;
        int64_t refLen = 0;
        // The peaks' revision, none without a waveform.
        std::optional<int64_t> peaks;
        KRRGB base;
        bool operator==(const Key&) const = default;
    };

    // Lays the picture for key onto the painter, whose transform is a
    // translation by whole pixels and the display's scale and whose opacity
    // is 1. When the key changed, draw(QPainter&) draws it first, in the
    // painter's coordinates, onto a clear image. within: as for KRPicture.
    template <class Draw>
    void paint(QPainter& painter, const Key& key, Draw&& draw, std::span<const QRect> within = {}) {
        const bool changed = drawn_ != key;
        drawn_ = key;
        picture_.paint(painter, area(key), key.displayScale, changed, draw, within);
    }

    // The lane with room around it for what reaches past it.
    static KRRect area(const Key& key);

private:
    KRPicture picture_;
    std::optional<Key> drawn_;
};

} // namespace kr
