#pragma once

#include "Audio/TrackArray.h"
#include "Platform/Queues/Observable.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;

namespace kr {

class Actions;
class FXControlRow;
class HelpButton;
class HelpCover;
class InputFaders;
class LooperState;
class PixelHFader;
class TrackFaderRow;
class TransportState;
class VXBlockToggle;
class VerticalScrollArea;
class ViewTuningState;

// The mixer window's content: input, track and master faders and the write
// effects, in one scrolling column. It holds no mix value: it shows the
// looper state and, for track volume and pan, the transport, and changes
// them only through the command controller (nothing without one). While MIDI
// learn is on, clicks on the input faders pick the learn target instead.
class MixerView final : public QWidget {
public:
    MixerView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
              std::function<void(const std::string&)> onMidiLearn, QWidget* parent = nullptr);

    VerticalScrollArea* scrollArea() const { return scroll_; }
    HelpButton* helpButton() const { return helpButton_; }
    InputFaders* inputFaders() const { return inputFaders_; }
    QWidget* learnLayer() const { return learnLayer_; }
    QWidget* tracks() const { return tracks_; }
    const std::vector<TrackFaderRow*>& trackRows() const { return trackRows_; }
    QLabel* masterTitle() const { return masterTitle_; }
    PixelHFader* masterFader() const { return masterFader_; }
    QLabel* masterText() const { return masterText_; }
    VXBlockToggle* autoAttenToggle() const { return autoAttenToggle_; }
    const std::vector<FXControlRow*>& fxRows() const { return fxRows_; }
    HelpCover* helpCover() const { return helpCover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildInput(ViewTuningState& viewTuning);
    QWidget* buildMaster(ViewTuningState& viewTuning);
    QWidget* buildVuzuzoveHeader();
    void buildTrackRows(int64_t count);
    void refresh();
    void setShowHelp(bool shown);
    // A track's value from the transport, under its lock; the fallback
    // without a controller or beyond the track count.
    double trackValue(TrackArray<float> TransportState::*array, int64_t track,
                      float fallback) const;

    LooperState& state_;
    ViewTuningState& viewTuning_;
    Actions* actions_;
    std::function<void(const std::string&)> onMidiLearn_;
    bool showHelp_ = false;
    Observable<bool> autoAttenuate_{false};

    VerticalScrollArea* scroll_;
    HelpButton* helpButton_;
    InputFaders* inputFaders_;
    QWidget* learnLayer_;
    QWidget* tracks_;
    std::vector<TrackFaderRow*> trackRows_;
    QLabel* masterTitle_;
    PixelHFader* masterFader_;
    QLabel* masterText_;
    VXBlockToggle* autoAttenToggle_;
    std::vector<FXControlRow*> fxRows_;
    HelpCover* helpCover_;
};

} // namespace kr
