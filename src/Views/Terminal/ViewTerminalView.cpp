/*
 * Paints a terminal's log and prompt by hand and turns key presses into edits of the command held
 * in a TerminalState. Keys arrive in keyPressEvent, which changes the state; the subscriptions
 * made in the constructor answer a change by laying the log out again, so the typing code redraws
 * nothing itself. TerminalLog reads the same state and the cursor flag through references, and one
 * routine both measures and paints its rows, so the height given to the scroll area matches what
 * is drawn. The log has to be sized before it is scrolled, because the scroll area reaches no
 * further than its widget.
 */
#include "Views/Terminal/ViewTerminalView.h"

#include "Platform/Qt/TiedSubscription.h"
#include "Platform/Queues/MainQueue.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>

namespace kr {

namespace {

constexpr int kPadding = 12;
constexpr int kSpacing = 8;
constexpr int kLogPadding = 10;
constexpr int kRowSpacing = 2;
constexpr QSizeF kCursor{8, 14};

QColor white(double level) {
    return QColor::fromRgbF(level, level, level);
}

const QColor kBackground = QColor::fromRgbF(0.05f, 0.055f, 0.08f);
const QColor kPromptGreen = QColor::fromRgbF(0.25f, 0.82f, 0.38f);

QFont logFont() {
    QFont font("Fira Code");
    VX::setFontSize(font, 13);
    return font;
}

// Text laid out to a width, broken at word boundaries or, for a word longer
// than the width, anywhere.
class TextBlock {
public:
    TextBlock(const QString& text, const QFont& font, double width) : layout_(text, font) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout_.setTextOption(option);
        layout_.beginLayout();
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            // The floor of 1 keeps the width positive in a very narrow view: at a widget width of
            // 10 the log asks for 10 - 2 * 10 = -10.
            line.setLineWidth(std::max(width, 1.0));
            line.setPosition({0, height_});
            height_ += line.height();
            // The widest line's own text counts, not the width allowed, so the command can start
            // right behind the prompt and the cursor right behind the command.
            width_ = std::max(width_, line.naturalTextWidth());
        }
        layout_.endLayout();
    }

    double height() const { return height_; }
    double width() const { return width_; }
    void draw(QPainter& painter, QPointF at) const { layout_.draw(&painter, at); }

private:
    QTextLayout layout_;
    double height_ = 0;
    double width_ = 0;
};

// The first user-perceived character of the text, or nothing.
QString firstCharacter(const QString& text) {
    if (text.isEmpty()) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    return text.left(end > 0 ? end : text.size());
}

// Removes the last user-perceived character.
std::string withoutLastCharacter(const std::string& text) {
    // Boundaries are looked for in UTF-16 text rather than bytes, so a letter with a combining
    // accent goes in one step and no UTF-8 sequence is cut in half.
    const QString line = QString::fromStdString(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    graphemes.toEnd();
    const qsizetype start = graphemes.toPreviousBoundary();
    // With no boundary to go back to, start is -1, and left() with a negative length would mean
    // the whole string.
    return line.left(std::max<qsizetype>(start, 0)).toStdString();
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The character a key gives with Ctrl let go: Qt names letter keys by their
// capital, so lower it unless Shift is held.
QString baseCharacter(const QKeyEvent& event) {
    const auto key = static_cast<char32_t>(event.key());
    // Qt numbers keys such as Escape and the arrows from 0x01000000, above the last Unicode code
    // point, so they give nothing. The C key is 0x43 and comes back as "c", or as "C" with Shift.
    if (key > 0x10FFFF || !QChar::isPrint(key)) return {};
    const char32_t c = event.modifiers() & Qt::ShiftModifier ? key : QChar::toLower(key);
    return QString::fromUcs4(&c, 1);
}

} // namespace

// The log's lines and, below them, the prompt row with the command and the cursor.
class TerminalLog final : public QWidget {
public:
    TerminalLog(const TerminalState& ts, const bool& cursorVisible)
        : ts_(ts), cursorVisible_(cursorVisible), font_(logFont()) {}

    // The height of everything at a width, and where the prompt row ends.
    double promptBottom(int width) const { return paintAt(nullptr, width); }
    int contentHeight(int width) const {
        // Rounded up so that a fraction of a pixel does not cut the prompt row; the bottom padding
        // is added here because promptBottom leaves it out.
        return static_cast<int>(std::ceil(promptBottom(width))) + kLogPadding;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintAt(&painter, width());
    }

private:
    // Lays the rows out and, with a painter, paints them; gives the prompt row's bottom.
    double paintAt(QPainter* painter, int width) const {
        const double inner = width - 2 * kLogPadding;
        double y = kLogPadding;
        if (painter) painter->setPen(white(0.78));
        for (const std::string& line : ts_.output.get()) {
            const TextBlock block(QString::fromStdString(line), font_, inner);
            if (painter) block.draw(*painter, {double(kLogPadding), y});
            y += block.height() + kRowSpacing;
        }
        const TextBlock prompt(ViewTerminalView::kPrompt, font_, inner);
        // The command wraps in what the prompt and the cursor leave free, which keeps room for the
        // cursor to the right of a full line.
        const TextBlock command(QString::fromStdString(ts_.command), font_,
                                inner - prompt.width() - kCursor.width());
        // The tallest of the three sets the row and the others are centred in it: with a prompt of
        // 17 and a command wrapped to 34, the prompt is drawn 8.5 lower.
        const double row = std::max({prompt.height(), command.height(), kCursor.height()});
        if (painter) {
            double x = kLogPadding;
            painter->setPen(kPromptGreen);
            prompt.draw(*painter, {x, y + (row - prompt.height()) / 2});
            x += prompt.width();
            painter->setPen(white(0.9));
            command.draw(*painter, {x, y + (row - command.height()) / 2});
            x += command.width();
            if (cursorVisible_)
                painter->fillRect(QRectF({x, y + (row - kCursor.height()) / 2}, kCursor),
                                  white(0.95));
        }
        return y + row;
    }

    // Both references point into the view that owns this widget, so it must not be measured or
    // painted once the view's members are gone.
    const TerminalState& ts_;
    const bool& cursorVisible_;
    QFont font_;
};

ViewTerminalView::ViewTerminalView(ViewTuningState& tuning, Persist onPersist, QWidget* parent)
    : QWidget(parent), tuning_(tuning), onPersist_(std::move(onPersist)) {
    setFocusPolicy(Qt::StrongFocus);

    auto* header = new QLabel("Halcyx");
    header->setFont(KorvalinFonts::brand(16));
    QPalette palette = header->palette();
    palette.setColor(QPalette::WindowText, white(0.86));
    header->setPalette(palette);

    log_ = new TerminalLog(ts_, cursorVisible_);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // Focus has to stay on the view itself, or a click in the log would take the keys away from
    // keyPressEvent.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area takes ownership of the log but, not being set to resize its widget, leaves the size
    // to layOutLog.
    scroll_->setWidget(log_);
    log_->setAutoFillBackground(false); // setWidget turned it on
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    layout->addWidget(header);
    layout->addWidget(scroll_, 1);

    tieSubscription(*this, ts_.output.subscribe([this, count = ts_.output.get().size()](
                                                    const std::vector<std::string>& lines) mutable {
        layOutLog();
        // Only a change in the number of lines scrolls; output replaced by as many lines is laid
        // out again but leaves the reader's scroll position alone.
        if (lines.size() == count) return;
        count = lines.size();
        scrollToPrompt();
    }));
    tieSubscription(*this, ts_.command.subscribe([this](const std::string&) {
        // An edit shows the cursor at once, even in the dark half of a blink. The timer is not
        // restarted, so the next tick may come sooner than a full interval.
        cursorVisible_ = true;
        layOutLog();
    }));
    cursorTick_ = std::make_unique<RepeatingTimer>(MainQueue::main(), kBlinkInterval, [this] {
        cursorVisible_ = !cursorVisible_;
        log_->update();
    });
}

ViewTerminalView::~ViewTerminalView() = default;

bool ViewTerminalView::event(QEvent* event) {
    // Every key is the terminal's: no shortcut fires while it has focus.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent then handles.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ViewTerminalView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_V:
        // With Shift held as well, the key goes on to type(), which appends a capital "V".
        if (ctrl && !(event->modifiers() & Qt::ShiftModifier)) return paste();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return execute(ts_.command, ts_, tuning_, onPersist_);
    case Qt::Key_Backspace:
        if (!ts_.command.get().empty()) ts_.command = withoutLastCharacter(ts_.command);
        return;
    case Qt::Key_Escape:
        window()->close();
        return;
    case Qt::Key_Tab:
        return ts_.tabComplete(commands);
    case Qt::Key_Up:
        return ts_.historyUp();
    case Qt::Key_Down:
        return ts_.historyDown();
    default:
        break;
    }
    type(*event);
}

void ViewTerminalView::paste() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) return;
    // Newlines become spaces, so pasting two lines "a" and "b" appends "a b" and runs nothing
    // until Return.
    QString line = text;
    ts_.command = ts_.command.get() + line.replace('\n', ' ').toStdString();
}

void ViewTerminalView::type(const QKeyEvent& event) {
    QString typed = firstCharacter(event.text());
    // Ctrl turns letters into control characters; the command wants the letter.
    const bool control =
        !typed.isEmpty() && QChar::category(typed.toUcs4().front()) == QChar::Other_Control;
    // Ctrl+C arrives as the control character 0x03 and becomes "c". Ctrl with printable text, as
    // AltGr can be reported, keeps that text.
    if ((event.modifiers() & Qt::ControlModifier) && (typed.isEmpty() || control)) {
        typed = baseCharacter(event);
    } else if (control && !isLineBreak(typed.toUcs4().front())) {
        // Delete and the like give control characters, which no command holds.
        return;
    }
    // Line breaks get past the branch above and stop here, as does a key without text, such as
    // Shift alone.
    if (typed.isEmpty() || isLineBreak(typed.toUcs4().front())) return;
    ts_.command = ts_.command.get() + typed.toStdString();
    if (ts_.historyIndex != -1) ts_.historyIndex = -1;
}

// Answering false tells QWidget that focus did not move, so it passes Tab on to keyPressEvent.
bool ViewTerminalView::focusNextPrevChild(bool) {
    return false; // Tab completes
}

void ViewTerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus();
    // Laying out comes first: scrollToPrompt measures at the width that this call gives the log.
    layOutLog();
    scrollToPrompt();
}

void ViewTerminalView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.fillRect(scroll_->geometry(), white(0.05));
}

bool ViewTerminalView::eventFilter(QObject* watched, QEvent* event) {
    // The viewport is watched rather than the view, since its width also changes when the vertical
    // scroll bar comes or goes, and the text must then wrap anew.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layOutLog();
    return QWidget::eventFilter(watched, event);
}

void ViewTerminalView::layOutLog() {
    const int width = scroll_->viewport()->width();
    // The log fills at least the viewport: content of 120 in a viewport of 400 gives 400, content
    // of 900 gives 900 and a scroll range.
    log_->resize(width, std::max(log_->contentHeight(width), scroll_->viewport()->height()));
    log_->update();
}

void ViewTerminalView::scrollToPrompt() {
    const int bottom = static_cast<int>(std::ceil(log_->promptBottom(log_->width())));
    // With zero margins the area moves just far enough to show the prompt's bottom edge, and not
    // at all if it is already in view.
    scroll_->ensureVisible(0, bottom, 0, 0);
}

} // namespace kr
