#pragma once

#include "KorvalinMode/KRTag.h"
#include "Platform/Queues/Subscription.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

class QLabel;

namespace kr {

class KorvalinAboutView;
class KRFitRow;
class KRWordmark;
class LooperState;

// The bar over the stage: the library and input-routing switches, the status
// tags, the wordmark that opens the About sheet, the track, tempo and time
// tags, and "+" for a new session. Each tag group falls back to a shorter form
// when the window narrows. Reads the looper state only; main thread.
class KRHeader final : public QWidget {
public:
    // The left group: the status tags, then in the full form the input pan and
    // the bus tag.
    struct Left {
        std::vector<KRTag> tags;
        std::optional<float> pan;
        std::optional<KRTag> bus;
        bool operator==(const Left&) const = default;
    };
    // The right group: the tags, then the time.
    struct Right {
        std::vector<KRTag> tags;
        QString time;
        bool operator==(const Right&) const = default;
    };

    // onNewSession: keeps the session and starts a new one; without it there
    // is no "+". onHelp: toggles the keyboard guide (no control here calls it).
    KRHeader(LooperState& state, std::function<void()> onHelp,
             std::function<void()> onNewSession = {}, QWidget* parent = nullptr);
    ~KRHeader() override;

    Left left(bool full) const;
    Right right(bool full) const;
    // "m:ss.s / m:ss": the play position against the tape length.
    static QString timeString(const LooperState& state);

    // True while the About sheet is open.
    bool showAbout() const { return about_ != nullptr; }
    KorvalinAboutView* about() const { return about_; }
    // Which alternative each side shows: 0 the full one, then shorter ones.
    int leftAlternative() const;
    int rightAlternative() const;

    // Rebuilds the tags when what they show has changed; changes of the
    // state call it on the next turn of the event loop.
    void refresh();

private:
    void watch();
    void scheduleRefresh();
    void openAbout();

    LooperState& state_;
    std::function<void()> onHelp_;
    std::function<void()> onNewSession_;
    KRFitRow* left_;
    KRWordmark* wordmark_;
    KRFitRow* right_;
    QPointer<KorvalinAboutView> about_;
    // What the tag rows show: full left, compact left, full right, compact right.
    using Shown = std::tuple<Left, Left, Right, Right>;
    static bool onlyTheTimeMoved(const Shown& before, const Shown& now);

    std::optional<Shown> shown_;
    // The time in each of the right side's alternatives.
    std::array<QLabel*, 3> timeLabels_{};
    std::vector<Subscription> subscriptions_;
    bool refreshPending_ = false;
};

} // namespace kr
