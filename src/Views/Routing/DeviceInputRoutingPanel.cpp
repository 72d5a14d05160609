/*
 * Shows the channels of an input device as rows of mix controls and keeps them in step with an
 * InputRoutingStore. Controls edit the store through a weak pointer; the store's subscriptions
 * then call refresh, which hands the displayed channels to the list. The list updates its rows if
 * the channels are the same, and otherwise starts over with placeholders. Rows are built only
 * where they are in view. refreshLive covers what the subscriptions do not: the capture's status,
 * the meters, and rows brought into view by scrolling.
 */
#include "Views/Routing/DeviceInputRoutingPanel.h"

#include "Audio/DeviceInputCapture.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "State/InputRoutingStore.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/LooperButton.h"
#include "Views/Controls/PixelHFader.h"
#include "Views/Routing/RouteMeter.h"
#include "Views/Routing/RouteToggle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kr {
namespace {

// A row's place is held before the row is built, so its height is known
// beforehand: 26 controls, 5 meter, 24 faders, spacing 2 + 2, padding 3 + 3.
constexpr int kRowHeight = 65;
constexpr int kRowSpacing = 3;

// A plain widget has no background of its own; with autoFillBackground on, Qt fills it from the
// palette's Window role, so that is the role replaced.
void fill(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

// Labels draw with WindowText and tool buttons with ButtonText, so setting both serves either
// kind.
void paintText(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Channels count from 0 in the store and from 1 on screen: channel 0 reads "1".
QString number(int64_t channel) {
    return QString::number(channel + 1);
}

} // namespace

// One displayed channel (a pair shows as its left member).
class DeviceInputRoutingPanel::ChannelRow final : public QWidget {
public:
    // Creates each control once; refresh() then supplies texts and values. The channel stays the
    // same for the row's life, and another channel in its place means a new row.
    ChannelRow(std::weak_ptr<InputRoutingStore> store, ViewTuningState& viewTuning, int64_t channel,
               QWidget* parent)
        : QWidget(parent), store_(std::move(store)), channel_(channel) {
        fill(this, VX::lift);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(4, 3, 4, 3);
        column->setSpacing(2);

        auto* top = new QHBoxLayout;
        top->setSpacing(4);
        number_ = inputRoutingLabel(QString(), KorvalinFonts::brand(10), VX::muted, this);
        number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        name_ = inputRoutingLabel(QString(), VX::textFont(12, VXWeight::regular), VX::text, this);
        // Ignoring the width hint lets a long name be cut short instead of pushing the buttons out
        // of the row.
        name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        pairButton_ = new QToolButton(this);
        pairButton_->setAutoRaise(true);
        pairButton_->setFont(inputRoutingFont(InputRoutingText::pairLabel));
        paintText(pairButton_, VX::text);
        pairButton_->setToolTip("Choose two channels on this device as a stereo pair");
        vandrelCursorContext(pairButton_, VandrelCursorContext::interactive);
        pairMenu_ = new QMenu(this);
        // A popup, not a nested event loop: an attach may replace this row meanwhile.
        connect(pairButton_, &QToolButton::clicked, this, [this] {
            pairMenu_->popup(pairButton_->mapToGlobal(QPoint(0, pairButton_->height())));
        });
        mute_ = new RouteToggle(
            "M", false, VX::rec,
            [this](Qt::KeyboardModifiers) { withStore([&](auto& s) { s.toggleMute(channel_); }); },
            this);
        mute_->setToolTip("Mute");
        // Alt stands for Option, as in key chords.
        solo_ = new RouteToggle(
            "S", false, VX::accent,
            [this](Qt::KeyboardModifiers modifiers) {
                withStore([&](auto& s) {
                    if (modifiers & Qt::AltModifier)
                        s.exclusiveSolo(channel_);
                    else
                        s.toggleSolo(channel_);
                });
            },
            this);
        solo_->setToolTip("Solo · option-click solos this channel alone");
        // Named for finding them, as these widgets carry no meta-object of their own.
        for (auto [widget, name] : {std::pair<QWidget*, const char*>{number_, "number"},
                                    {name_, "name"},
                                    {pairButton_, "pair"},
                                    {mute_, "mute"},
                                    {solo_, "solo"}})
            widget->setObjectName(name);
        top->addWidget(number_);
        top->addWidget(name_, 1);
        top->addSpacing(2);
        top->addWidget(pairButton_);
        top->addWidget(mute_);
        top->addWidget(solo_);
        column->addLayout(top);

        auto* meterLine = new QHBoxLayout;
        meterLine->setContentsMargins(20, 0, 0, 0);
        meter_ = new RouteMeter(this);
        meter_->setObjectName("meter");
        meterLine->addWidget(meter_);
        column->addLayout(meterLine);

        auto* faders = new QHBoxLayout;
        faders->setContentsMargins(4, 0, 0, 0);
        faders->setSpacing(0);
        // The fader's 0 to 1 maps to a pan of -1 to 1: 0.75 becomes 0.5, and the middle becomes 0.
        // A pair goes through setPan too, with its left channel, while refresh() reads the pair's
        // balance.
        pan_ = new PixelHFader(
            "PAN", viewTuning, 0.5, 0.5, VX::accent,
            [this](double v) {
                withStore(
                    [&](auto& s) { s.setPan(channel_, 2.0f * static_cast<float>(v) - 1.0f); });
            },
            [this] { withStore([&](auto& s) { s.setPan(channel_, 0.0f); }); }, this);
        // The fader's 0 to 1 maps to a gain of 0 to 2, so the middle is a gain of 1.
        vol_ = new PixelHFader(
            "VOL", viewTuning, 0.5, 0.5, VX::accent,
            [this](double v) {
                withStore([&](auto& s) { s.setGain(channel_, 2.0f * static_cast<float>(v)); });
            },
            [this] { withStore([&](auto& s) { s.setGain(channel_, 1.0f); }); }, this);
        pan_->setObjectName("pan");
        vol_->setObjectName("vol");
        pan_->setFixedHeight(24);
        vol_->setFixedHeight(24);
        faders->addWidget(pan_, 1);
        faders->addWidget(vol_, 1);
        column->addLayout(faders);
        // Comes last because it writes to nearly every control made above.
        refresh();
    }

    int64_t channel() const { return channel_; }

    // Everything but the meter, from the store's mix.
    void refresh() {
        const auto store = store_.lock();
        if (!store) return;
        const auto& strips = store->strips().get();
        // A channel past the end of the strips leaves the row as it was. The index below and the
        // one in audible() depend on this check.
        if (channel_ >= std::ssize(strips)) return;
        const InputStrip& strip = strips[channel_];
        const auto pair = store->pairFor(channel_);
        const auto& names = store->channelNames().get();
        // The name list may be shorter than the strips; a channel without an entry gets an empty
        // name.
        const auto nameOf = [&](int64_t c) {
            return c < std::ssize(names) ? QString::fromStdString(names[c]) : QString();
        };
        // A pair of channels 0 and 1 reads "1/2" and needs the wider label.
        number_->setText(pair ? number(pair->left) + "/" + number(pair->right) : number(channel_));
        number_->setFixedWidth(pair ? 30 : 16);
        name_->setText(pair ? nameOf(pair->left) + " + " + nameOf(pair->right) : nameOf(channel_));
        paintText(name_, audible(*store) ? VX::text : VX::muted);
        pairButton_->setText(pair ? "PAIR" : "MONO");
        rebuildPairMenu(*store, pair.has_value());
        mute_->setOn(strip.mute);
        solo_->setOn(strip.solo);
        pan_->setLabel(pair ? "BAL" : "PAN");
        // Inverse of the fader callbacks: a pan of 0.5 gives 0.75 here, and a gain of 2 gives 1
        // below.
        pan_->setValue(((pair ? pair->balance : strip.pan) + 1) * 0.5);
        vol_->setValue(strip.gain * 0.5);
    }

    // A pair meters the louder of its channels; nothing without a capture.
    void refreshMeter() {
        const auto store = store_.lock();
        if (!store || channel_ >= std::ssize(store->strips().get())) return;
        float peak = 0.0f;
        if (const auto capture = store->capture()) {
            const auto peakOf = [&](int64_t c) {
                return kr_atomic_float_load(capture->matrix().targets(),
                                            InputMatrix::kMeters + static_cast<int32_t>(c));
            };
            const auto pair = store->pairFor(channel_);
            peak = pair ? std::max(peakOf(pair->left), peakOf(pair->right)) : peakOf(channel_);
        }
        meter_->setPeak(peak, audible(*store));
    }

    QMenu* pairMenu() const { return pairMenu_; }

private:
    // Holds a strong reference while the edit runs, so the store outlives any notifications the
    // edit causes. Once the store is gone, edits do nothing.
    template <class Edit> void withStore(Edit edit) {
        if (const auto store = store_.lock()) edit(*store);
    }

    // Mute wins over solo, and while globalSolo is set a strip without solo counts as silent.
    // Callers must have checked that channel_ is within the strips.
    bool audible(const InputRoutingStore& store) const {
        const InputStrip& strip = store.strips().get()[channel_];
        return !strip.mute && (!store.globalSolo().get() || strip.solo);
    }

    // Runs on each refresh, as the channels free for pairing depend on the current pairs.
    // Triggering an entry edits the store, and that change can lead back here before the trigger
    // has returned.
    void rebuildPairMenu(const InputRoutingStore& store, bool paired) {
        // The item being triggered may be among them: they go once it is done.
        for (QAction* old : pairMenu_->actions()) {
            pairMenu_->removeAction(old);
            old->deleteLater();
        }
        const auto add = [this](const QString& title,
                                std::function<void(InputRoutingStore&)> edit) {
            connect(pairMenu_->addAction(title), &QAction::triggered, this,
                    [this, edit] { withStore(edit); });
        };
        // A paired channel is offered only the split, so it has to be split before it can join
        // another channel.
        if (paired) {
            add("Split into mono channels", [c = channel_](auto& s) { s.split(c); });
            return;
        }
        for (int64_t j = 0; j < std::ssize(store.strips().get()); ++j) {
            // This row's channel becomes the left member even when the other is lower: the row of
            // channel 3 offers "Pair L 4 + R 1" for channel 0.
            if (j == channel_ || store.pairFor(j)) continue;
            add("Pair L " + number(channel_) + " + R " + number(j),
                [c = channel_, j](auto& s) { s.combine(c, j); });
        }
    }

    std::weak_ptr<InputRoutingStore> store_;
    int64_t channel_;
    QLabel* number_;
    QLabel* name_;
    QToolButton* pairButton_;
    QMenu* pairMenu_;
    RouteToggle* mute_;
    RouteToggle* solo_;
    RouteMeter* meter_;
    PixelHFader* pan_;
    PixelHFader* vol_;
};

// The rows in a column, each made the first time it comes into view: until
// then a hidden placeholder of the row's height holds its place.
class DeviceInputRoutingPanel::ChannelList final : public QWidget {
public:
    ChannelList(std::weak_ptr<InputRoutingStore> store, ViewTuningState& viewTuning,
                QWidget* parent)
        : QWidget(parent), store_(std::move(store)), viewTuning_(viewTuning),
          column_(new QVBoxLayout(this)) {
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(kRowSpacing);
        // The rows fit the box's width; their own widths never widen the box.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // With the same channels in the same order, only built rows are refreshed; a placeholder needs
    // nothing, since its row reads the store when built. Any difference, even in order alone,
    // discards all rows.
    void setChannels(const std::vector<int64_t>& channels) {
        if (channels != channels_) {
            // A row may be handling the click that changed the layout.
            while (QLayoutItem* item = column_->takeAt(0)) {
                // Deletion waits for the event loop, so the old widget is hidden now to keep it
                // from showing among the new ones. takeAt hands over the layout item, which does
                // not own its widget; the two are released separately.
                item->widget()->hide();
                item->widget()->deleteLater();
                delete item;
            }
            // The keys are places in the old list and the pointers are about to dangle, so the map
            // is emptied before ensureRows consults it.
            rows_.clear();
            channels_ = channels;
            for (size_t place = 0; place < channels_.size(); ++place)
                column_->addWidget(placeholder());
            // Fixed while only placeholders are present: three channels give 3 * 65 + 2 * 3 = 201.
            // Rows have the same height, so building them later leaves this valid.
            setFixedHeight(column_->sizeHint().height());
            ensureRows();
            return;
        }
        for (auto& [place, row] : rows_)
            row->refresh();
    }

    // Builds the rows whose places overlap the visible area and keeps those already built, even
    // when they scroll out again. Repeated calls are cheap, because without a new row it stops
    // before the second layout pass.
    void ensureRows() {
        // Places where they are now, whether or not the list was laid out since.
        column_->activate();
        const QRect visible = visibleArea();
        std::vector<ChannelRow*> built;
        for (size_t place = 0; place < channels_.size(); ++place) {
            const int index = static_cast<int>(place);
            if (rows_.contains(place) || !column_->itemAt(index)->geometry().intersects(visible))
                continue;
            auto* row = new ChannelRow(store_, viewTuning_, channels_[place], this);
            row->setFixedHeight(kRowHeight);
            QWidget* held = column_->itemAt(index)->widget();
            // The row takes over the placeholder's index, so a place keeps matching its layout
            // item. replaceWidget returns the old item, which the caller must delete, and leaves
            // the old widget alive.
            delete column_->replaceWidget(held, row);
            delete held;
            // Shown before the layout runs: a hidden row takes no spacing.
            row->show();
            rows_[place] = row;
            built.push_back(row);
        }
        if (built.empty()) return;
        // Laid out now: the panel may be painted without ever being shown.
        column_->activate();
        // A row has its geometry only after the column's pass above, and its own layout can place
        // the controls only then.
        for (ChannelRow* row : built)
            row->layout()->activate();
    }

    void refreshMeters() {
        for (auto& [place, row] : rows_)
            row->refreshMeter();
    }

    // Rows come in order of place, as the map is sorted by key; places not yet built are left out.
    std::vector<QWidget*> rows() const {
        std::vector<QWidget*> built;
        for (const auto& [place, row] : rows_)
            built.push_back(row);
        return built;
    }

protected:
    void resizeEvent(QResizeEvent*) override { ensureRowsSoon(); }
    void moveEvent(QMoveEvent*) override { ensureRowsSoon(); }

private:
    // Not from within a geometry change: an offscreen render sends those while
    // it paints, and a row shown then is never painted.
    void ensureRowsSoon() {
        // Several events before the timer fires lead to one pass. The flag is cleared before
        // ensureRows, so a resize or move during that pass can schedule another.
        if (ensurePending_) return;
        ensurePending_ = true;
        QTimer::singleShot(0, this, [this] {
            ensurePending_ = false;
            ensureRows();
        });
    }

    QWidget* placeholder() {
        auto* held = new QWidget(this);
        held->setFixedHeight(kRowHeight);
        QSizePolicy policy = held->sizePolicy();
        // Without this a layout treats a hidden widget as empty: the places would collapse, and
        // both the list's height and the visibility test would be wrong.
        policy.setRetainSizeWhenHidden(true);
        held->setSizePolicy(policy);
        // Hidden for good: it paints nothing, yet keeps its place and spacing.
        held->hide();
        return held;
    }

    // The part of the list inside the scroll area that holds it, if any.
    QRect visibleArea() const {
        for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                const QWidget* viewport = scroll->viewport();
                // The viewport in the list's coordinates, clipped to the list. With the list's top
                // 200 above a viewport 300 high, y 200 to 499 is visible; places start every 68,
                // so places 2 to 7 are built.
                return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()) & rect();
            }
        }
        // Without a scroll area the whole list counts as visible, and each row in it is built at
        // once.
        return rect();
    }

    std::weak_ptr<InputRoutingStore> store_;
    ViewTuningState& viewTuning_;
    QVBoxLayout* column_;
    std::vector<int64_t> channels_;
    // Built rows by place in channels_, not by channel number. Qt's parent ownership holds the
    // widgets; the pointers last until setChannels replaces the list.
    std::map<size_t, ChannelRow*> rows_;
    bool ensurePending_ = false;
};

DeviceInputRoutingPanel::DeviceInputRoutingPanel(std::weak_ptr<InputRoutingStore> store,
                                                 ViewTuningState& viewTuning,
                                                 std::function<void()> remove, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    fill(this, VX::surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    name_ = inputRoutingLabel(QString(), inputRoutingFont(InputRoutingText::deviceName), VX::muted,
                              this);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(name_, 1);
    header->addSpacing(4);
    header->addWidget(new LooperButton("\u2212", false,
                                       "Remove this input device; its mix and pairs stay saved", 26,
                                       26, 11, std::move(remove), this));
    header->addWidget(new LooperButton(
        "RESET", false, "1 → L, 2 → R, the rest muted", 48, 26, 9,
        [this] {
            if (const auto s = store_.lock()) s->resetMix();
        },
        this));
    column->addLayout(header);

    status_ =
        inputRoutingLabel(QString(), inputRoutingFont(InputRoutingText::warning), VX::drop, this);
    status_->setWordWrap(true);
    column->addWidget(status_);

    auto* well = new QWidget(this);
    fill(well, VX::well);
    auto* wellColumn = new QVBoxLayout(well);
    wellColumn->setContentsMargins(0, 0, 0, 0);
    wellColumn->setSpacing(0);
    stopped_ =
        inputRoutingLabel(QString(), inputRoutingFont(InputRoutingText::warning), VX::drop, well);
    // Stays hidden until refreshLive finds a status other than 0.
    stopped_->hide();
    list_ = new ChannelList(store_, viewTuning, well);
    wellColumn->addWidget(stopped_);
    wellColumn->addWidget(list_);
    column->addWidget(well);

    if (const auto s = store_.lock()) {
        // One handler serves all six values: it ignores the value passed and has refresh() read
        // the store again. It needs the labels and list_ to exist, hence its place after the
        // layout.
        const auto changed = [this](const auto&) { refresh(); };
        watches_.push_back(s->deviceName().subscribe(changed));
        watches_.push_back(s->status().subscribe(changed));
        watches_.push_back(s->strips().subscribe(changed));
        watches_.push_back(s->pairs().subscribe(changed));
        watches_.push_back(s->channelNames().subscribe(changed));
        watches_.push_back(s->globalSolo().subscribe(changed));
    }
    refresh();
}

DeviceInputRoutingPanel::~DeviceInputRoutingPanel() = default;

void DeviceInputRoutingPanel::refresh() {
    const auto store = store_.lock();
    if (!store) return;
    name_->setText(QString::fromStdString(store->deviceName().get()));
    const auto& status = store->status().get();
    status_->setText(status ? QString::fromStdString(*status) : QString());
    status_->setVisible(status.has_value());
    list_->setChannels(store->displayedChannels());
    // A row's refresh leaves its meter alone, yet mute and solo affect how the meter is drawn, so
    // the meters are updated as well.
    list_->refreshMeters();
}

void DeviceInputRoutingPanel::refreshLive() {
    const auto store = store_.lock();
    if (!store) return;
    const auto capture = store->capture();
    // No capture counts as status 0, which hides the line instead of reporting a stop.
    const int32_t status = capture ? capture->ringStatus() : 0;
    stopped_->setText("Input stopped (" + QString::number(status) + ")");
    stopped_->setVisible(status != 0);
    // When a scroll area further up moves its content, this list keeps its position within its
    // parent and gets no move event, so newly exposed places are picked up here.
    list_->ensureRows();
    list_->refreshMeters();
}

std::vector<QWidget*> DeviceInputRoutingPanel::rows() const {
    return list_->rows();
}

} // namespace kr
