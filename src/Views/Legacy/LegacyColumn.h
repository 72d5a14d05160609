#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace kr {

class Actions;
class HeaderView;
class HelpCover;
class LooperState;
class MeterView;
class ShapesState;
class TransportBar;
class ViewTuningState;
class VolumeCaret;
class WaveformCanvas;

// The legacy look's main area, top to bottom: the header, the input meter,
// one waveform row and volume caret per track and the output meter, then the
// transport bar. The help cover lies over the meters and tracks while shown.
class LegacyColumn final : public QWidget {
public:
    struct Row {
        QWidget* row;
        WaveformCanvas* canvas;
        QWidget* label;
        VolumeCaret* caret;
        QWidget* learnLayer;
    };

    LegacyColumn(LooperState& state, ViewTuningState& viewTuning, ShapesState* shapes,
                 Actions* actions, std::function<void()> onExportToKerfin,
                 std::function<void()> onSaveToDisk,
                 std::function<void(const std::string&)> onMidiLearn, QWidget* parent = nullptr);

    HeaderView* header() const { return header_; }
    MeterView* inputMeter() const { return inputMeter_; }
    MeterView* outputMeter() const { return outputMeter_; }
    QWidget* trackColumn() const { return trackColumn_; }
    TransportBar* transportBar() const { return transportBar_; }
    HelpCover* helpCover() const { return helpCover_; }
    const std::vector<Row>& rows() const { return rows_; }
    // The label text of track t: "T1A", "T2BM".
    static QString trackLabel(int64_t t, int64_t side, bool muted);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    void updateRows();
    Row makeRow(int64_t t);

    LooperState& state_;
    ViewTuningState& viewTuning_;
    ShapesState* shapes_;
    Actions* actions_;
    std::function<void(const std::string&)> onMidiLearn_;
    HeaderView* header_;
    QWidget* meterRow_;
    MeterView* inputMeter_;
    QWidget* trackColumn_;
    MeterView* outputMeter_;
    TransportBar* transportBar_;
    HelpCover* helpCover_;
    std::vector<Row> rows_;
};

} // namespace kr
