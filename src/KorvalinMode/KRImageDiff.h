#pragma once

#include <QImage>
#include <QRegion>

namespace kr {

// Where two frames of the same size and 32-bit format differ, in device
// pixels: the changed pixels' bounds in every band of rows, one rectangle per
// run of neighbouring tiles that changed. The whole frame when sizes or
// formats differ.
QRegion changedPixels(const QImage& before, const QImage& after);

} // namespace kr
