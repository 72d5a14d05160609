#pragma once

#include "Audio/TapeBuffer.h"
#include "KorvalinMode/KRAdditiveTriangles.h"
#include "KorvalinMode/KRKeptTriangles.h"
#include "KorvalinMode/KRLanePhysics.h"
#include "KorvalinMode/KRLaneSource.h"
#include "KorvalinMode/KRRGB.h"
#include "KorvalinMode/KRRect.h"
#include "KorvalinMode/KRView.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class QPainter;

// One lane of the stage: the tape reduced to column peaks, the loop region
// with its markers, and the peaks painted as glowing spikes that react to the
// play cursor through the lane's physics. Main thread, inside the stage's
// drawing; the only state it changes besides the picture is the physics.
namespace kr::KRWave {

// One entry per column, column 0 at the left, in linear amplitude: the largest
// positive excursion of the mono signal and the largest negative one as a
// positive number, 0 where below the floor.
struct Peaks {
    std::vector<double> pos;
    std::vector<double> neg;
};

// Reads at most 127 frames per column, whatever the zoom, without a lock
// while the render thread may be writing the tapes. columns ≥ 0.
Peaks peaks(const KRLaneSource& source, const KRView& view, int64_t columns, double floor);

// How the columns of a view read a lane's tapes, one column at a time: for
// peaks() and for a picture of the peaks kept up to date (KRLanePeaks). Holds
// references to its arguments; the view's length is at least 1.
class ColumnReader {
public:
    ColumnReader(const KRLaneSource& source, const KRView& view, int64_t columns);

    // Column c's entries of peaks, which holds at least c + 1 of each.
    void read(Peaks& peaks, size_t c, double floor) const;
    // Whether column c reads one of the frames `written` of `tape`.
    bool reads(size_t c, const TapeBuffer* tape, TapeBuffer::FrameRange written) const;

private:
    // View frames a … hi − 1 of a column.
    struct Span {
        int64_t a;
        int64_t hi;
    };
    Span span(size_t c) const;

    const KRLaneSource& source_;
    const KRView& view_;
    double framesPerColumn_;
};

// The loop wash, the reference-window lines and the loop markers.
void drawLoop(QPainter& painter, const QRectF& rect, const KRView& view, bool refOn,
              int64_t refLen);

// What the stage tells a lane about its track for this frame.
struct Frame {
    // The track's volume; scales the spikes' length.
    double volScale = 1;
    // Frame time in seconds; drives the noise.
    double t = 0;
    // Track volume × play volume; above 1 a column clips.
    double playGain = 1;
    // Multiplies the spikes' opacity: 1 on the active lane, 2 on the others.
    double opacityScale = 1;
    // Counts the changes of the peaks, as KRLanePeaks::revision does: equal
    // counts, equal peaks. Lets a lane at rest keep its spikes' picture.
    int64_t peaksRevision = 0;
    bool operator==(const Frame&) const = default;
};

// Steps the lane's physics and paints the spikes additively. Clips the painter
// to rect and leaves the clip for the caller to restore. Nothing happens for
// empty peaks; neg is as long as pos.
void draw(QPainter& painter, const QRectF& rect, const Peaks& peaks, KRRGB base,
          KRLanePhysics& physics, const KRLanePhysics::Motion& motion, const Frame& frame);

// What a lane's spikes at rest are worked out from besides the time and the
// drag: equal keys, equal spikes but for the jitter and the drag's decay.
struct RestKey {
    KRRect rect;
    KRRGB base;
    // The frame with its time left out.
    Frame look;
    bool reduceMotion = false;
    bool operator==(const RestKey&) const = default;
};

// The last frame whose spikes were worked out while the lane was at rest.
struct Rest {
    RestKey key;
    double t = 0;
    double largestDrag = 0;
    // KRKeptTriangles::slack() after that frame.
    double slack = 0;
    // The picture stands exactly for that frame's spikes: how far their
    // apexes had wandered then is kept in the scratch, and how far each has
    // moved since tells whether it still does.
    bool exact = false;
};

// What a lane keeps between frames so that drawing it allocates nothing once
// its column count and size stand.
struct Scratch {
    // What the spikes take from the peaks and the lane's height alone, one
    // entry per column: the larger peak, its onset strength, and the spike's
    // length before brightness and volume.
    std::vector<double> amp;
    std::vector<double> onset;
    std::vector<double> reach;
    // The peaks' revision, height and column count they were worked out for;
    // none when they must be worked out anew.
    struct ColumnsKey {
        int64_t peaksRevision;
        double height;
        size_t columns;
        bool operator==(const ColumnsKey&) const = default;
    };
    std::optional<ColumnsKey> columnsOf;
    // The spikes' picture, kept while they stand nearly still.
    KRKeptTriangles triangles;
    // The underglow's raster, kept for its room.
    KRAdditiveTriangles underglow;
    // Lets the frames of a lane at rest lay the kept picture without working
    // the spikes out, while the jitter and the drag cannot have moved them past
    // its slack.
    std::optional<Rest> rest;
    // How far the drag and the jitter had moved each column's apex at an
    // exact rest.
    std::vector<QPointF> restWander;
    // What workOutSpikes() found for the frame's drawSpikes(): nothing, so
    // that it works the spikes out itself; the kept picture to lay as it is;
    // or the spikes worked out, the picture's changes settled.
    enum class Planned { nothing, keptPicture, workedOut };
    Planned planned = Planned::nothing;
};

// The two passes of draw() one at a time: the underglow, which depends only
// on the peaks, the rect and the colour, and the spikes over it, whose physics
// stepSpikes() moves once per frame before they are drawn. What falls outside
// the rect's pixels is dropped without clipping the painter, which keeps its
// state.
void drawUnderglow(QPainter& painter, const QRectF& rect, const Peaks& peaks, KRRGB base,
                   Scratch& scratch);
void stepSpikes(KRLanePhysics& physics, const QRectF& rect, const Peaks& peaks,
                const KRLanePhysics::Motion& motion);
// within: the rectangles of the painter's clip, in device pixels, that do
// not overlap; none for all of it.
void drawSpikes(QPainter& painter, const QRectF& rect, const Peaks& peaks, KRRGB base,
                const KRLanePhysics& physics, const KRLanePhysics::Motion& motion,
                const Frame& frame, Scratch& scratch, std::span<const QRect> within = {});
// Works the frame's spikes out ahead of drawSpikes(), for a painter with this
// device transform at opacity 1, and returns where they change the lane's
// kept picture, in device pixels: nothing while it stands for them. The next
// drawSpikes() paints them.
// mayWait: at rest, the kept picture is laid without looking at the spikes
// in this frame; the caller lets each lane look every few frames.
const std::vector<QRect>& workOutSpikes(const QTransform& toDevice, const QRectF& rect,
                                        const Peaks& peaks, KRRGB base,
                                        const KRLanePhysics& physics,
                                        const KRLanePhysics::Motion& motion, const Frame& frame,
                                        Scratch& scratch, bool mayWait = false);

// The colour rotated about the grey axis, each component clamped to 0 … 255.
KRRGB hueRotate(KRRGB colour, double angle);

// From 35 % of the base colour at level 0 to white at level 1 and above; a
// negative or NaN level counts as 0.
QColor meterColor(KRRGB base, float level);

} // namespace kr::KRWave
