/*
 * Runs a fixed pool of short-lived particles: spawn fills slots, step moves and ages them, draw
 * paints the live ones. They share the array p, where the alive flag decides which slots count.
 */
#include "Kit/VXParticles.h"

#include "Theme/VX.h"

#include <QPainter>

namespace kr {

void VXParticles::spawn(float x, float y, float vx, float vy, float spread, float life, float size,
                        const QColor& color, int count) {
    for (int i = 0; i < count; ++i) {
        // Four draws per particle in a fixed order keep a seed's bursts repeatable. Each velocity
        // axis shifts by up to spread either way; life and size scale by 0.5 to 1.5.
        const float u1 = rng.next();
        const float u2 = rng.next();
        const float u3 = rng.next();
        const float u4 = rng.next();
        const float lifetime = (u3 + 0.5f) * life;
        p[cursor] = {x,        y,        vx + (2 * u1 - 1) * spread, vy + (2 * u2 - 1) * spread,
                     lifetime, lifetime, (u4 + 0.5f) * size,         color,
                     true};
        // The mask wraps 511 + 1 to 0, which works only while capacity is a power of two.
        cursor = (cursor + 1) & (capacity - 1);
    }
}

void VXParticles::step(float dt) {
    const float k = 1 - 1.2f * dt;
    for (P& particle : p) {
        if (!particle.alive) continue;
        particle.life -= dt;
        if (particle.life > 0) {
            particle.x += particle.vx * dt;
            particle.y += particle.vy * dt;
            particle.vx *= k;
            particle.vy += 260 * dt; // falls
        } else {
            particle.alive = false;
        }
    }
}

void VXParticles::draw(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const P& particle : p) {
        if (!particle.alive) continue;
        // Runs from 1 at spawn towards 0; at 0.5 the side is 0.7 of the size.
        const float f = particle.life / particle.maxLife;
        const double side = (0.4 + 0.6 * f) * particle.size;
        painter.fillRect(QRectF(particle.x - side / 2, particle.y - side / 2, side, side),
                         VX::withOpacity(particle.color, 0.92 * f));
    }
    painter.restore();
}

} // namespace kr
