#pragma once

#include "Platform/Queues/RepeatingTimer.h"
#include "State/ViewTuningState.h"
#include "Views/Terminal/TerminalState.h"

#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;

namespace kr {

class TerminalLog;

// The Halcyx window's content: a log and a prompt with a blinking block
// cursor, typed into without a text field. Its commands tune how the views
// draw; onPersist stores the tuning after each command that may change it.
// While it has focus it takes every key, so no menu shortcut fires.
class ViewTerminalView final : public QWidget {
public:
    using Persist = std::function<void()>;

    static constexpr const char* kPrompt = "view@korvalin$ ";
    static constexpr std::chrono::milliseconds kBlinkInterval{550};
    static const std::array<TerminalCommand, 11> commands;

    // Blinks on the main queue's clock.
    ViewTerminalView(ViewTuningState& tuning, Persist onPersist, QWidget* parent = nullptr);
    ~ViewTerminalView() override;

    // Runs one typed line against the tuning and answers in the log; "q",
    // "quit" and "exit" close the application's active window.
    static void execute(const std::string& line, TerminalState& state, ViewTuningState& tuning,
                        const Persist& persist);
    // "blockx=4 blocky=4 meter=4 grid=128 waveform=full floor=-35.0dB".
    static std::string statusLine(const ViewTuningState& tuning);
    // The token at index as a whole decimal integer of 64 bits.
    static std::optional<int64_t> intArg(const std::vector<std::string>& tokens, size_t index);

    TerminalState& state() { return ts_; }
    bool cursorVisible() const { return cursorVisible_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paste();
    void type(const QKeyEvent& event);
    void layOutLog();
    void scrollToPrompt();

    ViewTuningState& tuning_;
    Persist onPersist_;
    TerminalState ts_;
    bool cursorVisible_ = true;
    QScrollArea* scroll_;
    TerminalLog* log_;
    std::unique_ptr<RepeatingTimer> cursorTick_;
};

} // namespace kr
