/*
 * Tests the parts that animations are built from: two kinds of spring, a pulse, a chase, a random
 * generator, particles and a glow. The VXJuice spring is checked against a numerical integration
 * of its equation and gives the same result for one long step as for many short ones, while
 * VXSpring advances in capped steps. Particles draw their variation from their own generator and
 * live in a fixed ring. What is painted is checked by reading single pixels of a small canvas.
 */
#include "Kit/VXChase.h"
#include "Kit/VXGlow.h"
#include "Kit/VXJuice.h"
#include "Kit/VXParticles.h"
#include "Kit/VXPulse.h"
#include "Kit/VXRng.h"
#include "Kit/VXSpring.h"
#include "support/AllocationCounter.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

using VXJuice::Spring;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// x'' = -omega²(x - target) - 2·zeta·omega·x', integrated with RK4 in tiny steps.
Spring integrate(Spring s, double target, double seconds, double omega, double zeta) {
    // For the 0.4 s used below a step is 4e-6 s, small enough for a reference that is compared to
    // 1e-9.
    const int steps = 100000;
    const double h = seconds / steps;
    auto accel = [&](double x, double v) {
        return -omega * omega * (x - target) - 2 * zeta * omega * v;
    };
    for (int i = 0; i < steps; ++i) {
        // All four slopes start from the state at the beginning of the step, so s may change only
        // after the last of them. Each later slope uses the one before it to estimate the middle
        // or the end of the step.
        const double k1x = s.v, k1v = accel(s.x, s.v);
        const double k2x = s.v + h / 2 * k1v, k2v = accel(s.x + h / 2 * k1x, s.v + h / 2 * k1v);
        const double k3x = s.v + h / 2 * k2v, k3v = accel(s.x + h / 2 * k2x, s.v + h / 2 * k2v);
        const double k4x = s.v + h * k3v, k4v = accel(s.x + h * k3x, s.v + h * k3v);
        s.x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        s.v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return s;
}

TEST(VXJuiceSpring, EachRegimeFollowsTheEquationOfMotion) {
    // No damping, underdamping, both close sides of critical damping, critical damping itself and
    // overdamping.
    for (double zeta : {0.0, 0.3, 0.9998, 1.0, 1.0002, 2.5}) {
        Spring s{2.0, -3.0};
        const Spring expected = integrate(s, 0.5, 0.4, 9.0, zeta);
        s.step(0.5, 0.4, 9.0, zeta);
        EXPECT_NEAR(s.x, expected.x, 1e-9) << zeta;
        EXPECT_NEAR(s.v, expected.v, 1e-8) << zeta;
    }
}

TEST(VXJuiceSpring, RegimeChoiceAtItsBorders) {
    auto after = [](double zeta) {
        Spring s{1.0, 0.5};
        s.step(0.0, 0.3, 7.0, zeta);
        return s;
    };
    const Spring critical = after(1.0);
    // Ratios within 0.0001 of 1, and ones that are not finite, take the critical solution, hence
    // the exact equality. At 0.0002 away the neighbouring solutions apply.
    for (double zeta : {0.99995, 1.00005, 0.9999, 1.0001, kNaN, kInf})
        EXPECT_EQ(after(zeta), critical) << zeta;
    for (double zeta : {0.9998, 1.0002})
        EXPECT_NE(after(zeta), critical) << zeta;
    EXPECT_EQ(after(-0.5), after(0.0)) << "a negative ratio is undamped";

    Spring swing{1.0, 0.0}; // undamped: keeps its amplitude
    // Omega 2π means one swing per second, so 40 steps of 0.1 s are four whole swings and end
    // where they began.
    for (int i = 0; i < 40; ++i)
        swing.step(0.0, 0.1, 2 * M_PI, -0.5);
    EXPECT_NEAR(swing.x, 1.0, 1e-9);
}

TEST(VXJuiceSpring, GuardsLeaveItAloneAndABrokenStateLands) {
    struct Case {
        double target, dt, omega;
    };
    // A zero, negative or NaN step, a zero or NaN omega and a target that is not finite leave both
    // fields exactly as they were.
    const Case unchanged[] = {{1, 0, 5},      {1, -1, 5},     {1, kNaN, 5},  {1, 0.1, 0},
                              {1, 0.1, kNaN}, {kInf, 0.1, 5}, {kNaN, 0.1, 5}};
    for (const Case& c : unchanged) {
        Spring s{0.25, 2.0};
        s.step(c.target, c.dt, c.omega, 0.5);
        EXPECT_EQ(s, (Spring{0.25, 2.0})) << c.target << " " << c.dt << " " << c.omega;
    }
    // Here the arguments are good but the state is not finite, so the spring lands on the target
    // at rest instead of carrying the bad value on.
    for (Spring broken : {Spring{kNaN, 0}, Spring{0, kInf}}) {
        broken.step(3.0, 0.1, 5, 0.5);
        EXPECT_EQ(broken, (Spring{3.0, 0.0}));
    }
}

TEST(VXJuiceSpring, OneLongStepEqualsManyShortOnes) {
    Spring rest{4.0, 0.0};
    rest.step(4.0, 123.0, 20, 1.0);
    EXPECT_EQ(rest, (Spring{4.0, 0.0}));
    // One ratio each below, at and above critical damping.
    for (double zeta : {0.4, 1.0, 1.7}) {
        Spring once{0.0, 1.0}, tenTimes{0.0, 1.0};
        once.step(1.0, 1.0, 6.0, zeta);
        for (int i = 0; i < 10; ++i)
            tenTimes.step(1.0, 0.1, 6.0, zeta);
        EXPECT_NEAR(once.x, tenTimes.x, 1e-12) << zeta;
        EXPECT_NEAR(once.v, tenTimes.v, 1e-12) << zeta;
    }
}

TEST(VXSpring, StepsAreCappedAndPopSpringsToOne) {
    VXSpring long_(0.0f, 12.0f, 0.3f), capped(0.0f, 12.0f, 0.3f);
    long_.target = capped.target = 1.0f;
    // The step of 0.1 s is cut to 0.033 s, so both springs end in the same state.
    long_.step(0.1f);
    capped.step(0.033f);
    EXPECT_EQ(long_.v, capped.v);
    EXPECT_EQ(long_.vel, capped.vel);
    EXPECT_GT(capped.vel, 0.0f);
    EXPECT_FLOAT_EQ(capped.v, 0.033f * capped.vel) << "moves by the new velocity";

    // pop sets the value, clears the velocity and replaces the omega and zeta given at
    // construction. With zeta 0.5 the spring is underdamped, so it passes 1 and settles there
    // within the second simulated below.
    capped.pop(0.2f);
    EXPECT_EQ(capped.v, 0.2f);
    EXPECT_EQ(capped.vel, 0.0f);
    EXPECT_EQ(capped.target, 1.0f);
    EXPECT_EQ(capped.omega, 26.0f);
    EXPECT_EQ(capped.zeta, 0.5f);
    float peak = 0;
    for (int i = 0; i < 60; ++i) {
        capped.step(1 / 60.0f);
        peak = std::max(peak, capped.v);
    }
    EXPECT_GT(peak, 1.0f) << "overshoots";
    EXPECT_NEAR(capped.v, 1.0f, 0.02f);
}

TEST(VXPulse, FallsOverItsDecayAndStopsAtZero) {
    // A decay of 0 becomes 0.3 s. A step lowers t by dt / decay: 0.15 / 0.3 takes it from 1 to
    // 0.5, and with a decay of 2 s, 0.5 / 2 takes it to 0.75.
    VXPulse quick(0); // 0.3 s
    quick.trigger();
    quick.step(0.15f);
    EXPECT_FLOAT_EQ(quick.t, 0.5f);
    quick.step(0.15f);
    EXPECT_EQ(quick.t, 0.0f);
    quick.trigger();
    quick.step(5.0f);
    EXPECT_EQ(quick.t, 0.0f) << "never below 0";
    VXPulse slow(2);
    slow.trigger();
    slow.step(0.5f);
    EXPECT_FLOAT_EQ(slow.t, 0.75f);
}

TEST(VXChase, MovesByRateTimesDtOfTheWay) {
    struct Case {
        float rate, dt, expected;
    };
    // The part of the way covered is rate × dt, at most 1: 10 × 0.05 = 0.5 goes half way to 10,
    // and 100 × 0.05 = 5 is cut to 1. A NaN rate lands on the target.
    const Case cases[] = {{10, 0.05f, 5},
                          {100, 0.05f, 10},
                          {std::numeric_limits<float>::quiet_NaN(), 0.1f, 10},
                          {-10, 0.1f, -10}}; // no lower bound: moves away
    for (const Case& c : cases) {
        float value = 0;
        vxChase(value, 10, c.rate, c.dt);
        EXPECT_FLOAT_EQ(value, c.expected) << c.rate;
    }
}

TEST(VXRng, KnownSequenceAndZeroSeed) {
    // Seed 0 is replaced by 74565, so both generators give the same sequence.
    VXRng zero(0), same(74565);
    EXPECT_EQ(zero.state, 74565u);
    const float expected[] = {0.35838802f, 0.56227359f, 0.99960309f};
    for (float e : expected) {
        const float next = zero.next();
        EXPECT_FLOAT_EQ(next, e);
        EXPECT_EQ(same.next(), next);
    }
}

TEST(VXParticles, TheRingKeepsTheNewest512WithoutAllocating) {
    VXParticles particles;
    EXPECT_EQ(particles.p.size(), 512u);
    EXPECT_EQ(particles.rng.state, 48879u);
    test::AllocationCounter allocations;
    // 600 particles go into 512 slots: the last 88 overwrite the first 88 and leave the cursor at
    // 88.
    particles.spawn(10, 20, 30, -40, 5, 2, 3, Qt::red, 600);
    particles.step(0.01f);
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_EQ(particles.cursor, 88);
    int alive = 0;
    for (const auto& p : particles.p) {
        alive += p.alive;
        // Life and size vary from half to one and a half times the given 2 and 3, and the step has
        // taken 0.01 off the life. It has also slowed vx by the factor 1 - 1.2 × 0.01 = 0.988,
        // which the last check divides out to find the spread of 5 around 30.
        EXPECT_GE(p.life, 1 - 0.01f);
        EXPECT_LE(p.life, 3 - 0.01f);
        EXPECT_GE(p.size, 1.5f);
        EXPECT_LE(p.size, 4.5f);
        EXPECT_LE(std::abs(p.vx * (1 / (1 - 0.012f)) - 30), 5.001f);
    }
    EXPECT_EQ(alive, 512);
}

TEST(VXParticles, StepMovesByTheOldVelocityFallsAndDies) {
    VXParticles particles;
    // A spread of 0 keeps the velocity exact. x moves by 100 × 0.1 = 10 before vx drops to 88, and
    // vy gains 260 × 0.1 = 26.
    particles.spawn(0, 0, 100, -50, 0, 1, 1, Qt::red, 1);
    VXParticles::P& p = particles.p[0];
    const float life = p.life;
    particles.step(0.1f);
    EXPECT_FLOAT_EQ(p.x, 10);
    EXPECT_FLOAT_EQ(p.y, -5);
    EXPECT_FLOAT_EQ(p.vx, 100 * 0.88f);
    EXPECT_FLOAT_EQ(p.vy, -50 + 26);
    // 0.1 s of the life is already used, so a step as long as the whole life is sure to end it.
    particles.step(life);
    EXPECT_FALSE(p.alive);
    EXPECT_FLOAT_EQ(p.x, 10) << "a dying particle does not move";
}

QImage canvas(const QColor& fill) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

TEST(VXParticles, DrawAddsFadingSquares) {
    VXParticles particles;
    particles.spawn(20, 20, 0, 0, 0, 1, 8, QColor(0, 0, 200), 1);
    const float side = particles.p[0].size; // f = 1: full size
    QImage image = canvas(QColor(100, 0, 0));
    QPainter painter(&image);
    particles.draw(painter);
    painter.end();
    // 200 × 0.92 = 184 is added to the blue and the red stays at 100; painting over would have
    // dimmed the red.
    EXPECT_EQ(image.pixelColor(20, 20), QColor(100, 0, qRound(200 * 0.92f))) << "added, not over";
    EXPECT_EQ(image.pixelColor(20 + int(side / 2) + 1, 20), QColor(100, 0, 0));
}

TEST(VXGlow, NothingAtTheThresholdAndFadingOutward) {
    const QImage untouched = canvas(QColor(10, 10, 10));
    for (auto [amount, layers] : {std::pair{0.01f, 4}, std::pair{1.0f, 0}}) {
        // The copy shares its pixels until the painter writes to it, so untouched stays good as
        // the reference.
        QImage image = untouched;
        QPainter painter(&image);
        vxGlow(painter, QRectF(15, 15, 10, 10), Qt::white, 8, amount, layers);
        painter.end();
        EXPECT_EQ(image, untouched) << amount << " " << layers;
    }
    QImage image = untouched;
    QPainter painter(&image);
    vxGlow(painter, QRectF(15, 15, 10, 10), Qt::white, 8, 1.0f, 4);
    painter.end();
    // The rectangle begins at column 15 and the glow reaches 8 further out, so column 12 lies
    // inside the glow and column 8 in its outermost layer.
    const int centre = image.pixelColor(20, 20).red();
    const int near = image.pixelColor(12, 20).red();
    EXPECT_GT(centre, near);
    EXPECT_GT(near, 10);
    EXPECT_EQ(image.pixelColor(8, 20).red(), 10) << "the outermost layer has opacity 0";
}

} // namespace
} // namespace kr
