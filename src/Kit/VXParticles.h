#pragma once

#include "Kit/VXRng.h"

#include <QColor>
#include <vector>

class QPainter;

namespace kr {

// A ring of 512 particles that fall, shrink and fade; spawning takes the
// oldest slot. Nothing is allocated after construction.
class VXParticles {
public:
    static constexpr int capacity = 512;

    struct P {
        float x = 0, y = 0;   // position, points
        float vx = 0, vy = 0; // velocity, points per second
        float life = 0;       // seconds left
        float maxLife = 1;    // the life it started with
        float size = 1;       // points
        QColor color = Qt::white;
        bool alive = false;
    };

    std::vector<P> p = std::vector<P>(capacity);
    int cursor = 0;
    VXRng rng{48879};

    void spawn(float x, float y, float vx, float vy, float spread, float life, float size,
               const QColor& color, int count);
    void step(float dt);
    // Adds each live particle as a square, smaller and fainter with age.
    void draw(QPainter& painter) const;
};

} // namespace kr
