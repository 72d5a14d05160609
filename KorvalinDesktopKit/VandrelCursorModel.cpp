/*
 * Advances the custom pointer one tick at a time and says what to repaint. tick() resolves the
 * context, eases the pyramid's pose, adds and ages sparks and returns the changed area; draw()
 * then paints the state it left. An empty optional from tick() means the system cursor should
 * show, while an empty rectangle means that nothing changed. restore() hides the picture and
 * resume() restarts the clock.
 */
#include "KorvalinDesktopKit/VandrelCursorModel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kr {
namespace {

constexpr double twoPi = 2 * std::numbers::pi;
constexpr double sparkSpacing = 3;
constexpr int maxSparksPerTick = 8;
constexpr VandrelCursorPyramid::Entry gold{255, 209, 77};
// Closer than this to its target an eased number is at its target: far below
// a pixel or a colour step, and a pointer at rest then stands still.
constexpr double kSettled = 1e-4;
// How far the pyramid and its glow reach from the hot spot, with room to spare.
constexpr double kPictureReach = 80;

// Eases value toward target by the fraction k, landing on it once close.
void easeToward(double& value, double target, double k) {
    // With k = 1 the target is reached in one step.
    value += (target - value) * k;
    if (std::abs(target - value) < kSettled) value = target;
}

bool samePose(const VandrelCursorPyramid& a, const VandrelCursorPyramid& b) {
    // Exact comparison works because eased values land on their targets; otherwise a tail of tiny
    // steps would count as change at each tick.
    return a.yaw == b.yaw && a.morph == b.morph && a.surfaceMorph == b.surfaceMorph &&
           a.trackRGB == b.trackRGB;
}

QRectF boxAround(QPointF centre, double side) {
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

} // namespace

QRectF VandrelCursorModel::restore() {
    // While hidden there is nothing on screen to erase.
    const QRectF dirty = visible_ ? painted_ : QRectF();
    visible_ = false;
    // Without this, the next tick would lay sparks along the jump from the old position.
    previous_.reset();
    sparkDistance_ = 0;
    sparks_.clear();
    lastContext_ = 0;
    return dirty;
}

void VandrelCursorModel::resume(double now) {
    // Zero makes the next tick fetch fresh hits, as long as its time is beyond refreshInterval.
    lastContext_ = 0;
    last_ = now;
}

std::optional<QRectF> VandrelCursorModel::tick(const Tick& input, const Refresh& refresh) {
    if (input.now - lastContext_ > refreshInterval) {
        lastContext_ = input.now;
        refresh(hits_);
    }
    // The hits may be from an earlier tick, but the current point is tested against them each
    // time.
    const VandrelCursorContext context =
        VandrelCursorHit::resolve(hits_, input.screenPoint, input.explicitContext);
    // The pose, the sparks and last_ are untouched here, so the trail stays until restore(). The
    // clamp below bounds the first step after a long stay over text.
    if (context == VandrelCursorContext::native) return std::nullopt;

    const double dt = std::clamp(input.now - last_, 0.0, 0.1);
    last_ = input.now;
    // The exponential makes easing independent of the tick rate: dt = 1/60 gives 1 - exp(-0.2),
    // about 0.18, and two ticks of half that length come to the same.
    const double k = input.reduceMotion ? 1 : 1 - std::exp(-12 * dt);
    const VandrelCursorPyramid before = pyramid_;
    // Noted before ageing: when the last spark dies in this tick, its old picture still has to be
    // erased.
    const bool hadSparks = !sparks_.empty();
    ease(context, input, k, dt);
    // spawnSparks() dereferences previous_, which is empty on the first tick after restore().
    if (previous_ && !input.reduceMotion) spawnSparks(input.point, input.now);
    ageSparks(input.now);

    // Sparks change with their age; a still pointer in a settled pose
    // changes nothing on screen.
    const bool changed = !visible_ || input.point != point_ || !samePose(before, pyramid_) ||
                         hadSparks || !sparks_.empty();
    point_ = input.point;
    previous_ = input.point;
    visible_ = true;
    if (!changed) return QRectF();
    const QRectF area = dirtyArea(input.point);
    // The last painted area is included so that the picture is erased where it was.
    const QRectF dirty = area.united(painted_);
    painted_ = area;
    return dirty;
}

void VandrelCursorModel::ease(VandrelCursorContext context, const Tick& input, double k,
                              double dt) {
    const bool interactive = context == VandrelCursorContext::interactive;
    const bool surface = context == VandrelCursorContext::surface;
    easeToward(pyramid_.morph, interactive ? 1 : 0, k);
    easeToward(pyramid_.surfaceMorph, surface ? 1 : 0, k);
    // Without a tint the colour stays as it last was.
    if (input.tint && input.tint->isValid()) {
        const QColor rgb = input.tint->toRgb();
        const double components[] = {rgb.redF(), rgb.greenF(), rgb.blueF()};
        for (size_t c = 0; c < 3; ++c)
            easeToward(pyramid_.trackRGB[c], components[c], k);
    }
    if (surface || interactive) {
        // Wraps the difference into -pi to pi so the pyramid takes the shorter way round. From yaw
        // 6 the plain difference is about -5.21, the turn about 1.07.
        const double towards = std::numbers::pi / 4 - pyramid_.yaw;
        const double turn = std::atan2(std::sin(towards), std::cos(towards));
        pyramid_.yaw += k * turn;
        // The angle left after this step decides. Setting pi/4 itself also drops a full turn
        // gained on the way, such as 7.07.
        if (std::abs(turn * (1 - k)) < kSettled) pyramid_.yaw = std::numbers::pi / 4;
    } else if (!input.reduceMotion) {
        pyramid_.yaw = std::fmod(pyramid_.yaw + twoPi * dt / 10, twoPi);
    }
}

void VandrelCursorModel::spawnSparks(QPointF point, double now) {
    const QPointF travel = point - *previous_;
    // Distance adds up over ticks, so slow movement leaves sparks too. A travel of 10 from zero
    // gives 3 sparks, at one third, two thirds and the end, and carries 1 over; a travel of 100 is
    // capped at 8 and the excess is dropped.
    sparkDistance_ += std::hypot(travel.x(), travel.y());
    const int count = static_cast<int>(
        std::min(std::floor(sparkDistance_ / sparkSpacing), double(maxSparksPerTick)));
    if (count < 1) return;
    sparkDistance_ = std::fmod(sparkDistance_, sparkSpacing);
    for (int i = 1; i <= count; ++i)
        sparks_.push_back(
            {*previous_ + travel * (double(i) / count), now, double(sparks_.size()) * 2.399963});
}

void VandrelCursorModel::ageSparks(double now) {
    std::erase_if(sparks_, [now](const VandrelCursorSpark& s) { return now - s.born > sparkLife; });
    // New sparks are appended, so trimming the front drops the oldest.
    if (sparks_.size() > maxSparks) sparks_.erase(sparks_.begin(), sparks_.end() - maxSparks);
}

QRectF VandrelCursorModel::dirtyArea(QPointF point) const {
    QRectF area = boxAround(point, 96);
    for (const auto& spark : sparks_)
        area |= boxAround(spark.point, 48);
    return area;
}

std::optional<VandrelCursorContext>
VandrelCursorModel::explicitContext(const VandrelCursorContextStore* store,
                                    VandrelCursorContext fallback) {
    // A region's idle counts as an answer and keeps resolve() from looking at control roles, as
    // for a disabled marked control. An idle fallback means no answer and leaves the choice to the
    // hits.
    if (const auto* region = store ? store->highest() : nullptr) return region->context;
    if (fallback == VandrelCursorContext::idle) return std::nullopt;
    return fallback;
}

std::optional<QColor> VandrelCursorModel::tint(const VandrelCursorContextStore* store,
                                               std::optional<QColor> fallback) {
    // Only the highest region is asked; if it has no tint, the fallback is used rather than a
    // lower region's.
    if (const auto* region = store ? store->highest() : nullptr; region && region->tint)
        return region->tint;
    return fallback;
}

// Sets up a picture for draw() without a tick; the pose stays as it is.
void VandrelCursorModel::showAt(QPointF point, std::vector<VandrelCursorSpark> sparks) {
    sparks_ = std::move(sparks);
    point_ = point;
    painted_ = dirtyArea(point);
    visible_ = true;
}

void VandrelCursorModel::draw(QPainter& painter, double now) const {
    if (!visible_) return;
    for (const auto& spark : sparks_) {
        const double age = now - spark.born;
        // Fades with the square: at half its life a spark has a = 0.25 and a side of 1.375.
        const double a = std::pow(std::max(1 - age / sparkLife, 0.0), 2);
        const QPointF centre(spark.point.x() + age * std::sin(spark.seed) * 14,
                             spark.point.y() + age * 12);
        QPainterPath square;
        square.addRect(boxAround(centre, 1 + 1.5 * a));
        drawVandrelGlow(painter, square, {5, pyramid_.color(gold, 0.8 * a)});
        painter.fillPath(square, pyramid_.color(gold, a));
    }
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(point_ - QPointF(kPictureReach, kPictureReach), pyramidPicture(scale));
}

// Blurring the glow and dithering the faces cost far more than laying an image.
const QImage& VandrelCursorModel::pyramidPicture(double scale) const {
    // The pointer's position is not part of the key, so a pointer moving in a settled pose reuses
    // the image.
    if (picture_ && picture_->scale == scale && samePose(picture_->pose, pyramid_))
        return picture_->image;
    const int pixels = static_cast<int>(std::ceil(2 * kPictureReach * scale));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage has undefined pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The origin goes to the middle of the image, matching the offset that draw() subtracts.
    painter.translate(kPictureReach, kPictureReach);
    pyramid_.draw(painter,
                  VandrelGlow{pyramid_.morph > 0.5 ? 3.0 : 5.0, pyramid_.color(gold, 0.3)});
    // The painter has to let go of the image before it is moved into the cache.
    painter.end();
    picture_ = Picture{pyramid_, scale, std::move(image)};
    return picture_->image;
}

} // namespace kr
