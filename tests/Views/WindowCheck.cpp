/*
 * Inspects a window and returns one line of text for each fault found: misplaced, overlapping or
 * masked widgets, captions wider than their box, text cut off sideways and text with too little
 * contrast. windowFaults() settles the layout first and then runs three passes that append to one
 * list. The text pass renders the window twice, once to an image for its colours and once to a
 * recording device that notes each text item with its pen, box and clip. The contrast of a text is
 * then worked out from its pen and the pixels found in its box.
 */
#include "WindowCheck.h"

#include "RecordingPaintDevice.h"
#include "Views/Kerfin/SidewaysScrollArea.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <typeinfo>

namespace kr::test {

namespace {

// A device whose engine keeps each text item with its pen and place.
class TextRecorder final : public QPaintDevice {
public:
    // The engine keeps a reference to texts_, so texts_ is declared before it: built earlier and
    // destroyed later.
    explicit TextRecorder(QSize size) : size_(size), engine_(std::make_unique<Engine>(texts_)) {}

    // Returns a copy, which stays valid after the recorder is gone.
    std::vector<DrawnText> texts() const { return texts_; }
    QPaintEngine* paintEngine() const override { return engine_.get(); }

protected:
    // The resolution of the images the window is rendered to.
    int metric(PaintDeviceMetric metric) const override {
        return recordedMetric(metric, size_, 96);
    }

private:
    class Engine final : public QPaintEngine {
    public:
        // Claiming all features makes QPainter pass text and state on as they are instead of
        // emulating something on the engine's behalf.
        explicit Engine(std::vector<DrawnText>& texts) : QPaintEngine(AllFeatures), texts_(texts) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        // Only the parts flagged as changed carry news, so the pen, transform and font are
        // remembered from one call to the next.
        void updateState(const QPaintEngineState& state) override {
            if (state.state() & DirtyPen) pen_ = state.pen();
            if (state.state() & DirtyTransform) transform_ = state.transform();
            if (state.state() & DirtyFont) font_ = state.font();
        }
        // Shapes and pixmaps are dropped, as only text is of interest here; the image rendered
        // separately supplies the background.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        // The position given is the left end of the baseline, so the box starts one ascent higher.
        // At (10, 30) with ascent 12, descent 3 and width 50 it is 50 × 15 at (10, 18), before the
        // transform maps it to device pixels. Blank text and text without a pen leave no ink and
        // are skipped.
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            if (item.text().trimmed().isEmpty() || pen_.style() == Qt::NoPen) return;
            const QRectF box(at.x(), at.y() - item.ascent(), item.width(),
                             item.ascent() + item.descent());
            // The system clip is the area the widget may paint in. It is empty if none is set,
            // which textFaults() takes as no limit.
            texts_.push_back({item.text(), pen_.color(), transform_.mapRect(box).toAlignedRect(),
                              systemClip().boundingRect()});
        }

    private:
        std::vector<DrawnText>& texts_;
        QPen pen_;
        QTransform transform_;
        QFont font_;
    };

    QSize size_;
    std::vector<DrawnText> texts_;
    std::unique_ptr<Engine> engine_;
};

// Turns an sRGB channel from 0 to 1 into linear light: straight near black, a power curve above. A
// value of 0.5 gives about 0.214.
double channelLuminance(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c) {
    return 0.2126 * channelLuminance(c.redF()) + 0.7152 * channelLuminance(c.greenF()) +
           0.0722 * channelLuminance(c.blueF());
}

// Blends by the alpha of the top colour; the lower one counts as opaque, and so does the result.
// White at 0.5 over black gives mid grey.
QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// typeid on the reference gives the most derived class, and only the part after the last "::" is
// kept, so kr::ShapesView becomes ShapesView.
QString className(const QWidget& widget) {
    const char* mangled = typeid(widget).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 ? plain : mangled);
    // The demangler allocates the name with malloc and leaves it to the caller. On failure the
    // pointer is null, which free accepts.
    std::free(plain);
    return name.section(QStringLiteral("::"), -1);
}

// Gives a fault line enough to find the widget by, such as QLabel#title "Shapes", with the caption
// cut at 24 characters.
QString nameOf(const QWidget& widget) {
    const QString text = [&] {
        if (auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
        return QString();
    }();
    return className(widget) + (widget.objectName().isEmpty() ? "" : "#" + widget.objectName()) +
           (text.isEmpty() ? "" : " \"" + text.left(24) + "\"");
}

// An entry can be a class name, which exempts all widgets of that class, or the object name of a
// single one.
bool named(const QWidget& widget, const std::set<QString>& overlays) {
    return overlays.contains(className(widget)) || overlays.contains(widget.objectName());
}

QString text(const QRect& box) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

std::string faultLine(const QString& line) {
    return line.toStdString();
}

// A scroll area's content is meant to run past its viewport.
bool scrolledContent(const QWidget& widget) {
    // The content's parent is the viewport and the viewport's parent is the area, hence two steps
    // up. Comparing with viewport() keeps the area's other children, such as scroll bars, from
    // passing as content.
    const QWidget* parent = widget.parentWidget();
    const auto* area =
        parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

// Visibility is judged relative to the parent, so the check also works in a window that isn't
// shown. Separate windows and widgets of zero size take no room here and are left out.
std::vector<QWidget*> shownChildren(QWidget& parent) {
    std::vector<QWidget*> shown;
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisibleTo(&parent) && !child->size().isEmpty())
            shown.push_back(child);
    return shown;
}

void placementFaults(QWidget& parent, const std::set<QString>& overlays,
                     std::vector<std::string>& faults) {
    const std::vector<QWidget*> children = shownChildren(parent);
    for (size_t i = 0; i < children.size(); ++i) {
        QWidget& child = *children[i];
        if (!child.mask().isEmpty())
            faults.push_back(faultLine(nameOf(child) + " still partly masked"));
        // A child's geometry is in its parent's coordinates, so it is compared with the parent's
        // rect(), which starts at 0,0.
        if (!parent.rect().contains(child.geometry()) && !scrolledContent(child) &&
            !named(child, overlays))
            faults.push_back(faultLine(nameOf(child) + " " + text(child.geometry()) + " outside " +
                                       nameOf(parent) + " " + text(parent.rect())));
        // Starting at i + 1 tests each pair once and no child against itself. Boxes that merely
        // touch don't intersect.
        for (size_t j = i + 1; j < children.size(); ++j) {
            QWidget& other = *children[j];
            if (child.geometry().intersects(other.geometry()) && !named(child, overlays) &&
                !named(other, overlays))
                faults.push_back(faultLine(nameOf(child) + " overlaps " + nameOf(other)));
        }
        // Goes on into overlays and scrolled content too; being exempt covers a widget's own
        // place, not that of its children.
        placementFaults(child, overlays, faults);
    }
}

void textFitFaults(QWidget& window, std::vector<std::string>& faults) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        // Wrapped text adapts to its width, and the markup in rich text would be measured as if it
        // were drawn.
        if (!label->isVisibleTo(&window) || label->wordWrap() || label->text().isEmpty() ||
            Qt::mightBeRichText(label->text()))
            continue;
        // The margin applies on both sides and the indent on one: 100 pixels with margin 4 and
        // indent 6 leave 100 - 8 - 6 = 86. A negative indent, Qt's automatic setting, counts as 0.
        const int room = label->contentsRect().width() - 2 * std::max(label->margin(), 0) -
                         std::max(label->indent(), 0);
        int widest = 0;
        // Line breaks split the caption, and only its longest line has to fit.
        for (const QString& line : label->text().split('\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        if (widest > room) faults.push_back(faultLine(nameOf(*label) + " text wider than its box"));
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().isEmpty()) continue;
        // Measured against the full width with no allowance for padding, so only text wider than
        // the whole button is reported.
        if (button->fontMetrics().horizontalAdvance(button->text()) > button->width())
            faults.push_back(faultLine(nameOf(*button) + " text wider than its box"));
    }
}

// Compares the summed channel differences and ignores alpha: 7 in each channel is close, 8 in each
// makes 24 and is not.
bool closeTo(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) <
           24;
}

// The colour most pixels in the box have that are not the text's own; a glyph
// that fills its box leaves only the pixels around it.
QColor colorBeneath(const QImage& image, const QRect& box, const QColor& pen) {
    const QRgb ink = pen.rgb();
    std::map<QRgb, int> counts;
    const auto count = [&](const QRect& area) {
        // Clearing the two lowest bits puts nearly equal shades in one bucket, so 0x21 and 0x23
        // both count as 0x20 and a slight gradient doesn't split the vote.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (const QRgb pixel = image.pixel(x, y); !closeTo(pixel, ink))
                    ++counts[pixel & 0xfcfcfcfc];
    };
    count(box);
    if (counts.empty()) count(box.adjusted(-2, -2, 2, 2) & image.rect());
    // Nothing but the text's own colour was found. Returning the pen gives a ratio of 1, so text
    // that can't be told from its ground is reported.
    if (counts.empty()) return pen;
    const auto most = std::ranges::max_element(
        counts, [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor::fromRgb(most->first);
}

// Whether the user can scroll sideways what is drawn there.
bool scrollsSideways(QWidget& window, QPoint at) {
    // Starts at the deepest child under the point and climbs to the window; a point over no child
    // yields false.
    for (QWidget* widget = window.childAt(at); widget && widget != &window;
         widget = widget->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
                dynamic_cast<SidewaysScrollArea*>(area))
                return true;
    return false;
}

// Boxes were rounded outward to whole pixels, so one pixel over is tolerated: with the clip
// starting at 10, a box from 9 passes and one from 8 is cut. Height is not considered.
bool cutSideways(const DrawnText& text) {
    return text.box.left() < text.painted.left() - 1 || text.box.right() > text.painted.right() + 1;
}

void textFaults(QWidget& window, std::vector<std::string>& faults) {
    QImage image(window.size(), QImage::Format_RGB32);
    // Places no widget paints keep the window colour instead of undefined pixels.
    image.fill(window.palette().color(QPalette::Window));
    window.render(&image, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    // Taken by value, because an empty clip is replaced by the whole image below.
    for (DrawnText text : drawnTexts(window)) {
        if (text.painted.isEmpty()) text.painted = image.rect();
        const QRect box = text.box & text.painted & image.rect();
        // Text entirely out of sight, such as rows scrolled away, is not judged.
        if (box.isEmpty()) continue;
        if (cutSideways(text) && !scrollsSideways(window, text.painted.center()))
            faults.push_back(faultLine("\"" + text.text.left(32) + "\" cut"));
        const QColor beneath = colorBeneath(image, box, text.pen);
        // A translucent pen is first blended with the ground, as it appears on screen; the raw pen
        // colour would overstate the contrast.
        const double ratio = contrastRatio(over(text.pen, beneath), beneath);
        if (ratio < 3)
            faults.push_back(faultLine(QStringLiteral("\"%1\" at %2 : 1 (%3 on %4)")
                                           .arg(text.text.left(32))
                                           .arg(ratio, 0, 'f', 2)
                                           .arg(text.pen.name(QColor::HexArgb), beneath.name())));
    }
}

} // namespace

// Paints children into a recorder of the widget's size, so boxes come back in the widget's own
// coordinates, in painting order.
std::vector<DrawnText> drawnTexts(QWidget& widget) {
    TextRecorder recorder(widget.size());
    widget.render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
    return recorder.texts();
}

// The order of the two colours doesn't matter. The 0.05 keeps the divisor above zero and limits
// the result to 1.05 / 0.05 = 21 for black and white; equal colours give 1.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Polishing comes first because styles and fonts affect sizes; then the layout is activated and
// pending events are delivered. The passes read geometry, so running them earlier would judge
// stale positions. An empty result means that no fault was found.
std::vector<std::string> windowFaults(QWidget& window, const std::set<QString>& overlays) {
    window.ensurePolished();
    if (QLayout* layout = window.layout()) layout->activate();
    QCoreApplication::sendPostedEvents();
    std::vector<std::string> faults;
    placementFaults(window, overlays, faults);
    textFitFaults(window, faults);
    textFaults(window, faults);
    return faults;
}

} // namespace kr::test
