#pragma once

#include <QPoint>
#include <QRect>
#include <optional>

#include "app/Shell.h"

class QScreen;

namespace kavelo {

// Converts between Qt's device-independent coordinates and physical pixels. Qt keeps each
// screen's top-left corner at its physical position and divides only its size by the
// scale factor, so a point maps through the screen that holds it.
QPoint toPhysical(const QScreen* screen, QPoint logical);
QPoint toLogical(const QScreen* screen, QPoint physical);
Monitor monitorOf(const QScreen* screen);
// The screen that holds the physical point, else none.
QScreen* screenAtPhysical(QPoint physical);

}  // namespace kavelo
