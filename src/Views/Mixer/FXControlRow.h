#pragma once

#include "Platform/Queues/Observable.h"

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace kr {

class PixelHFader;
class VXBlockToggle;
class ViewTuningState;

// One write-effect stage in the mixer: its on/off toggle, its sane and mess
// amounts as numbers, and a fader for each. The owner holds the values and
// sets them again on every refresh.
class FXControlRow final : public QWidget {
public:
    struct Values {
        bool enabled;
        double sane;
        double mess;
    };
    struct Writers {
        std::function<void(bool)> setEnabled; // after a click flipped the toggle
        std::function<void(double)> setSane;
        std::function<void(double)> setMess;
    };

    static constexpr int kInset = 6;
    static constexpr int kFaderHeight = 16;

    FXControlRow(ViewTuningState& viewTuning, const QString& title, Writers writers,
                 QWidget* parent = nullptr);

    void setValues(const Values& values);
    // The toggle's value, flipped by its clicks.
    Observable<bool>& enabled() { return enabled_; }

    VXBlockToggle* toggle() const { return toggle_; }
    QLabel* saneText() const { return saneText_; }
    QLabel* messText() const { return messText_; }
    PixelHFader* saneFader() const { return saneFader_; }
    PixelHFader* messFader() const { return messFader_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Observable<bool> enabled_{false};
    VXBlockToggle* toggle_;
    QLabel* saneText_;
    QLabel* messText_;
    PixelHFader* saneFader_;
    PixelHFader* messFader_;
};

} // namespace kr
