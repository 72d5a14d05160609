/*
 * Shows the monitor's last input for one chosen source as a single painted line. The strip keeps
 * no copy of the events: any change in the monitor only schedules a repaint, and the paint reads
 * the current values through hasEvent(), label(), value() and status(). setSource() thus needs no
 * more than to store the source and accent and repaint.
 */
#include "Views/Mapper/MonitorStrip.h"

#include "Input/InputMonitor.h"
#include "Views/Controls/MapperStyle.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace kr {

namespace {
constexpr int kStripPadX = 14;
constexpr int kStripPadY = 8;
constexpr int kStripSpacing = 10;
constexpr int kDot = 8;

QFont labelFont() {
    return mapperFont(11, VXWeight::semibold);
}

QFont valueFont() {
    return mapperFont(13, VXWeight::regular, FontDesign::monospaced);
}

QString joined(const std::vector<std::string>& chord) {
    QStringList parts;
    for (const std::string& part : chord)
        parts << QString::fromStdString(part);
    return parts.join(QStringLiteral(" + "));
}
} // namespace

MonitorStrip::MonitorStrip(InputMonitor& monitor, BindingSource source, const QColor& accent,
                           QWidget* parent)
    : QWidget(parent), monitor_(monitor), source_(source), accent_(accent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The generic lambda fits every subscription, whatever type its value has, because it ignores
    // the value and leaves the reading to the paint. Events of sources not shown also cause a
    // repaint, which is harmless as the text depends on source_ alone.
    auto repaint = [this](const auto&) { update(); };
    subscriptions_.push_back(monitor.lastKeyboard.subscribe(repaint));
    subscriptions_.push_back(monitor.lastJoystick.subscribe(repaint));
    subscriptions_.push_back(monitor.lastMIDI.subscribe(repaint));
    subscriptions_.push_back(monitor.lastOSC.subscribe(repaint));
    subscriptions_.push_back(monitor.monitoredSource.subscribe(repaint));
}

void MonitorStrip::setSource(BindingSource source, const QColor& accent) {
    source_ = source;
    accent_ = accent;
    update();
}

bool MonitorStrip::hasEvent() const {
    // A new source needs a case here and in label() and value(); without one, the fallbacks after
    // the switches report no event, an empty label and a dash.
    switch (source_) {
    case BindingSource::keyboard:
        return monitor_.lastKeyboard.get().has_value();
    case BindingSource::joystick:
        return monitor_.lastJoystick.get().has_value();
    case BindingSource::midi:
        return monitor_.lastMIDI.get().has_value();
    case BindingSource::osc:
        return monitor_.lastOSC.get().has_value();
    }
    return false;
}

QString MonitorStrip::label() const {
    switch (source_) {
    case BindingSource::keyboard:
        return QStringLiteral("KEYBOARD IN");
    case BindingSource::joystick:
        return QStringLiteral("JOYSTICK IN");
    case BindingSource::midi:
        return QStringLiteral("MIDI IN");
    case BindingSource::osc:
        return QStringLiteral("OSC IN");
    }
    return {};
}

QString MonitorStrip::value() const {
    const QString none = QStringLiteral("—");
    switch (source_) {
    case BindingSource::keyboard:
        if (const auto& event = monitor_.lastKeyboard.get()) return joined(event->chord);
        return none;
    case BindingSource::joystick:
        // A press of "pad5" reads "pad5 ↓" and its release "pad5 ↑".
        if (const auto& event = monitor_.lastJoystick.get())
            return QString::fromStdString(event->pad) +
                   (event->pressed ? QStringLiteral(" ↓") : QStringLiteral(" ↑"));
        return none;
    case BindingSource::midi:
        if (const auto& event = monitor_.lastMIDI.get())
            return QString::fromStdString(event->pretty());
        return none;
    case BindingSource::osc:
        if (const auto& event = monitor_.lastOSC.get()) {
            // Without arguments the address stands alone, so no trailing space is added; "/a" with
            // arguments "1 2" reads "/a 1 2".
            if (event->argsPretty.empty()) return QString::fromStdString(event->address);
            return QString::fromStdString(event->address + " " + event->argsPretty);
        }
        return none;
    }
    return none;
}

QString MonitorStrip::status() const {
    // Compares the monitor's watched source with the one shown, so the text can change without any
    // new input; this is why monitoredSource is subscribed to as well.
    return monitor_.monitoredSource.get() == source_
               ? QStringLiteral("captured · not firing actions")
               : QStringLiteral("passthrough");
}

QSize MonitorStrip::sizeHint() const {
    // The tallest of the three fonts sets the height, so label, value and status all fit between
    // the paddings.
    const int text =
        std::max({QFontMetrics(labelFont()).height(), QFontMetrics(valueFont()).height(),
                  QFontMetrics(ToolkitStyle::caption2()).height()});
    return {400, text + 2 * kStripPadY};
}

QSize MonitorStrip::minimumSizeHint() const {
    // Zero width lets a layout squeeze the strip; the value is then shortened while the height
    // stays.
    return {0, sizeHint().height()};
}

void MonitorStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The layers go from back to front: a dark wash, an accent tint fading out to the right, and a
    // line on the bottom pixel row.
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.25f));
    QLinearGradient tint(rect().topLeft(), rect().topRight());
    tint.setColorAt(0, VX::withOpacity(accent_, 0.1));
    tint.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), tint);
    painter.fillRect(QRect(0, height() - 1, width(), 1), VX::withOpacity(accent_, 0.4));

    const QRect content = rect().adjusted(kStripPadX, kStripPadY, -kStripPadX, -kStripPadY);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VX::withOpacity(accent_, hasEvent() ? 1 : 0.35));
    // QRect::center() gives whole numbers, so half a pixel is added: with content from row 8 to
    // row 22 the centre is 15, and the dot spans 11.5 to 19.5 around 15.5.
    painter.drawEllipse(
        QRectF(content.left(), content.center().y() + 0.5 - kDot / 2.0, kDot, kDot));

    int x = content.left() + kDot + kStripSpacing;
    painter.setFont(labelFont());
    painter.setPen(ToolkitStyle::secondary);
    const int labelWidth = QFontMetrics(labelFont()).horizontalAdvance(label());
    painter.drawText(QRect(x, content.top(), labelWidth, content.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, label());
    x += labelWidth + kStripSpacing;

    // The status is measured before the value is drawn, because the value gets only the room left
    // between label and status.
    const QFontMetrics statusMetrics(ToolkitStyle::caption2());
    const int statusWidth = statusMetrics.horizontalAdvance(status());
    painter.setFont(ToolkitStyle::caption2());
    painter.setPen(ToolkitStyle::tertiary);
    painter.drawText(
        QRect(content.right() - statusWidth, content.top(), statusWidth + 1, content.height()),
        Qt::AlignRight | Qt::AlignVCenter, status());

    // In a strip 400 wide the content runs from 14 to 385. With a label of 70 and a status of 60,
    // x is 14 + 8 + 10 + 70 + 10 = 112 and the room is 385 - 60 - 10 - 112 = 203. The lower bound
    // of 0 covers strips too narrow for both texts.
    const int room = std::max(0, content.right() - statusWidth - kStripSpacing - x);
    painter.setFont(valueFont());
    painter.setPen(accent_);
    // Eliding in the middle keeps both the start and the end of a long value readable.
    const QString shown = QFontMetrics(valueFont()).elidedText(value(), Qt::ElideMiddle, room);
    painter.drawText(QRect(x, content.top(), room, content.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace kr
