/*
 * Drives a shapes editor with synthetic mouse events and checks three results: the curve in
 * ShapesState, the number of persist calls, and the pixels painted. Positions go in as curve
 * coordinates, at() turns them into widget pixels, the editor writes the moved point to the shared
 * state, and the callback counts or saves. An editor therefore needs its 160 × 160 size before
 * at() is used on it. The last test swaps the counter for a real load, change and save of a
 * configuration folder.
 */
#include "Views/Shapes/ShapesView.h"

#include "Kit/RenderToImage.h"
#include "State/KorvalinConfig.h"
#include "State/ShapesState.h"
#include "Views/Shapes/BezierCurveEditor.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

using Point = BezierTransfer::Point;
using Target = BezierCurveEditor::DragTarget;
using test::near;
using test::over;
using test::rgbF;

constexpr double kSide = 160;

const QColor kEditorBackground = rgbF(0.08, 0.08, 0.08);
const QColor kRampBlue = rgbF(0.3, 0.55, 0.9);

// The pointer at a normalised point of a 160 × 160 editor.
QPointF at(double x, double y) {
    // Widget y grows downward while curve y grows upward, hence the flip: (0.5, 0.9) becomes pixel
    // (80, 16).
    return {x * kSide, (1 - y) * kSide};
}

// The trip to pixels and back divides and multiplies doubles, so exact equality would be too
// strict.
bool nearPoint(Point a, Point b) {
    return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9;
}

class ShapesViewTest : public testing::Test {
protected:
    // Gives the view a size of its own; tests that aim at points then fix the size of the single
    // editor as well.
    ShapesViewTest() { view.resize(300, 440); }

    BezierCurveEditor& wave() { return view.waveEditor(); }
    // Presses at the first position, moves through the rest and releases at the last one. The list
    // must hold at least one position, as the first is dereferenced unchecked.
    void drag(BezierCurveEditor& editor, std::initializer_list<QPointF> moves) {
        auto it = moves.begin();
        test::mouse(editor, QEvent::MouseButtonPress, *it);
        for (++it; it != moves.end(); ++it)
            test::mouse(editor, QEvent::MouseMove, *it);
        test::mouse(editor, QEvent::MouseButtonRelease, *(moves.end() - 1));
    }
    QImage render(QWidget& widget) { return renderToImage(widget, widget.size()); }

    // Declaration order matters from here on. The application must exist before a widget does, the
    // look scope installs the main queue, and the state and counter must outlive the view that
    // refers to them. Destruction runs in reverse, so the view goes first.
    QApplication& app = test::viewsApp();
    test::LookScope look;
    ShapesState shapes;
    int persisted = 0;
    ShapesView view{shapes, [this] { ++persisted; }};
};

TEST_F(ShapesViewTest, DragsGrabTheNearestPointWithinReach) {
    wave().setFixedSize(int(kSide), int(kSide));
    const BezierTransfer linear;

    // Far from every point: nothing held, nothing moves.
    test::mouse(wave(), QEvent::MouseButtonPress, at(0.5, 0.9));
    EXPECT_FALSE(wave().dragging());
    EXPECT_EQ(shapes.waveCurve.get(), linear);
    EXPECT_EQ(persisted, 0);
    // Passing within reach of p1 grabs it; from then on it follows.
    test::mouse(wave(), QEvent::MouseMove, at(0.4, 0.4));
    // No new press is needed: the button is still down from the press that held nothing, and the
    // move itself does the grabbing.
    EXPECT_EQ(wave().dragging(), Target::p1);
    test::mouse(wave(), QEvent::MouseMove, at(0.9, 0.1));
    EXPECT_TRUE(nearPoint(shapes.waveCurve.get().p1(), {0.9, 0.1}));
    EXPECT_TRUE(nearPoint(shapes.waveCurve.get().p0(), {0, 0}));
    // Past the edges it stops at -0.1 and 1.1.
    test::mouse(wave(), QEvent::MouseMove, at(2, -1));
    EXPECT_TRUE(nearPoint(shapes.waveCurve.get().p1(), {1.1, -0.1}));
    // One persist for each of the three moves, the grabbing one and the clamped one included; the
    // press that held nothing added none.
    EXPECT_EQ(persisted, 3);
    test::mouse(wave(), QEvent::MouseButtonRelease, at(2, -1));
    EXPECT_FALSE(wave().dragging());

    // Two points at one place: the earlier is grabbed.
    shapes.waveCurve = BezierTransfer({0.5, 0.5}, {0.5, 0.5}, {0.67, 0.67}, {1, 1});
    // The press lands 0.02 × 160 = 3.2 pixels from both p0 and p1, so distance can't decide
    // between them.
    drag(wave(), {at(0.52, 0.5), at(0.3, 0.7)});
    EXPECT_TRUE(nearPoint(shapes.waveCurve.get().p0(), {0.3, 0.7}));
    EXPECT_TRUE(nearPoint(shapes.waveCurve.get().p1(), {0.5, 0.5}));

    // An end point may pass the other; the table stays in range.
    shapes.waveCurve = linear;
    // Starts 1.6 pixels from p0 and ends at x = 1.05, beyond the other end point at 1 but still
    // under the 1.1 limit, so the value is kept as it is.
    drag(wave(), {at(0.01, 0.0), at(1.05, 0.2)});
    const BezierTransfer crossed = shapes.waveCurve.get();
    EXPECT_TRUE(nearPoint(crossed.p0(), {1.05, 0.2}));
    for (float v : crossed.lut())
        EXPECT_TRUE(v >= 0 && v <= 1);
}

TEST_F(ShapesViewTest, AZeroSizeEditorNeitherDividesByZeroNorFails) {
    wave().setFixedSize(0, 0);
    // Positions are divided by 1: (0, 1) is p0's place, (1, 0) the top right.
    drag(wave(), {QPointF(0, 1), QPointF(1, 0)});
    // With a divisor of 1, the move to (1, 0) gives x = 1 / 1 and y = 1 - 0 / 1, hence (1, 1).
    EXPECT_TRUE(nearPoint(shapes.waveCurve.get().p0(), {1, 1}));
    EXPECT_TRUE(render(wave()).isNull());
}

TEST_F(ShapesViewTest, RampAndCornersByLook) {
    BezierCurveEditor& color = view.colorEditor();
    color.setFixedSize(int(kSide), int(kSide));
    // The look must be set before rendering, because each image shows the look in force when it
    // was taken.
    look.setLook(UIMode::korvalin);
    QImage image = render(color);
    // Strip 0 (table 0): the left colour at 0.15 over the editor.
    EXPECT_TRUE(near(image.pixelColor(1, 20), over(kRampBlue, 0.15, kEditorBackground)));
    // Strip 63 (entry 251 of the identity table) almost the white clip colour.
    const QColor last = BezierCurveEditor::blendColor(kRampBlue, Qt::white, 251.0 / 255);
    // The mix is 251 / 255 = 0.984 of the way to white, so its red is 0.3 + 0.7 × 0.984 = 0.989,
    // and 0.216 once laid over the editor.
    EXPECT_TRUE(near(image.pixelColor(158, 100), over(last, 0.15, kEditorBackground)));
    // Square corners: the wave editor's corner is filled.
    wave().setFixedSize(int(kSide), int(kSide));
    EXPECT_TRUE(near(render(wave()).pixelColor(0, 0), kEditorBackground));

    // Rounded: the corner stays (almost) clear.
    look.setLook(UIMode::legacy);
    EXPECT_LT(render(wave()).pixelColor(0, 0).alpha(), 40);
    // The earlier image still shows the other look, so the editor is rendered again; the ramp
    // colour must be the same in both.
    image = render(color);
    EXPECT_TRUE(near(image.pixelColor(1, 20), over(kRampBlue, 0.15, kEditorBackground)));
}

TEST_F(ShapesViewTest, ClipColourChoices) {
    view.colorEditor().setFixedSize(int(kSide), int(kSide));
    // An invalid colour leaves the clip colour at its initial white and must not cause a save.
    view.chooseClipColor(QColor());
    EXPECT_EQ(shapes.clipColor.get(), (SRGBColor{1, 1, 1}));
    EXPECT_EQ(persisted, 0);

    view.chooseClipColor(Qt::red);
    EXPECT_EQ(shapes.clipColor.get(), (SRGBColor{1, 0, 0}));
    EXPECT_EQ(persisted, 1);
    const QColor last = render(view.colorEditor()).pixelColor(158, 100);
    // With red as the clip colour the last strip has almost no green left, whereas white would
    // leave the two channels nearly equal.
    EXPECT_GT(last.red(), last.green() + 10);
}

// Factors outside 0 to 1 act as the nearer limit, so -1 gives a and 2 gives b. Halfway, red is
// (0.2 + 1.0) / 2 = 0.6. An invalid first colour makes the result invalid, while an invalid second
// one leaves the first unchanged.
TEST(BlendColorTest, Table) {
    const QColor a = rgbF(0.2, 0.4, 0.6), b = rgbF(1.0, 0.0, 0.2);
    struct Case {
        QColor a, b;
        double f;
        QColor expected;
    };
    const Case cases[] = {
        {a, b, -1, a},
        {a, b, 0, a},
        {a, b, 0.5, rgbF(0.6, 0.2, 0.4)},
        {a, b, 2, b},
        {QColor(), b, 0.5, QColor()},
        {a, QColor(), 0.5, a},
    };
    for (const Case& c : cases) {
        const QColor got = BezierCurveEditor::blendColor(c.a, c.b, c.f);
        // Validity is compared first, since the channels of an invalid colour say nothing.
        EXPECT_EQ(got.isValid(), c.expected.isValid()) << c.f;
        if (c.expected.isValid()) {
            EXPECT_TRUE(near(got, c.expected, 1)) << c.f;
        }
    }
    // A translucent colour mixes to an opaque one.
    EXPECT_EQ(BezierCurveEditor::blendColor(QColor(10, 20, 30, 40), b, 0.25).alpha(), 255);
}

// The window's persist step on a folder of the test's own.
TEST(ShapesPersistTest, EveryDragUpdateSavesTheConfiguration) {
    QApplication& app = test::viewsApp();
    (void)app;
    test::LookScope look;
    test::TempDir folder;
    ShapesState shapes;
    int saves = 0;
    // Loads the stored configuration and replaces its shapes alone, so a save keeps the other
    // settings in the file.
    ShapesView view(shapes, [&] {
        KorvalinConfig config = KorvalinConfig::load(folder.path());
        config.shapes = shapes.snapshot();
        config.save(folder.path());
        ++saves;
    });
    view.resize(300, 440);
    BezierCurveEditor& wave = view.waveEditor();
    wave.setFixedSize(int(kSide), int(kSide));
    test::mouse(wave, QEvent::MouseButtonPress, at(0.33, 0.33));
    for (double x : {0.4, 0.45, 0.5, 0.55})
        test::mouse(wave, QEvent::MouseMove, at(x, 0.2));
    test::mouse(wave, QEvent::MouseButtonRelease, at(0.55, 0.2));
    // The four moves account for four saves; one of the two button events adds the fifth.
    EXPECT_EQ(saves, 5);
    // Read as plain JSON first, which pins the key names on disk, and then through load() for the
    // round trip.
    const auto stored = nlohmann::json::parse(test::readFile(folder / "config.json"));
    EXPECT_NEAR(stored["shapes"]["waveCurve"]["p1x"].get<double>(), 0.55, 1e-9);
    EXPECT_TRUE(nearPoint(KorvalinConfig::load(folder.path()).shapes.waveCurve.p1(), {0.55, 0.2}));

    // Without a persist step the state still changes.
    ShapesView memoryOnly(shapes, nullptr);
    memoryOnly.resize(300, 440);
    memoryOnly.waveEditor().setFixedSize(int(kSide), int(kSide));
    test::mouse(memoryOnly.waveEditor(), QEvent::MouseButtonPress, at(0.55, 0.2));
    test::mouse(memoryOnly.waveEditor(), QEvent::MouseMove, at(0.6, 0.3));
    EXPECT_TRUE(nearPoint(shapes.waveCurve.get().p1(), {0.6, 0.3}));
}

} // namespace
} // namespace kr
