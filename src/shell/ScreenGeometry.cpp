/*
 * Maps points between Qt's logical coordinates and physical pixels, per screen, and describes
 * screens as Monitor values with physical sizes.
 */
#include "ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace kavelo {

QPoint toPhysical(const QScreen* screen, QPoint logical) {
    const QPoint origin = screen->geometry().topLeft();
    const double scale = screen->devicePixelRatio();
    // Example: a screen at (1920,0) with scale 2 maps logical (2020,50) to (1920+200, 0+100) =
    // (2120,100); toLogical turns that back into (2020,50).
    return origin + QPoint(static_cast<int>(std::lround((logical.x() - origin.x()) * scale)),
                           static_cast<int>(std::lround((logical.y() - origin.y()) * scale)));
}

QPoint toLogical(const QScreen* screen, QPoint physical) {
    const QPoint origin = screen->geometry().topLeft();
    const double scale = screen->devicePixelRatio();
    return origin + QPoint(static_cast<int>(std::lround((physical.x() - origin.x()) / scale)),
                           static_cast<int>(std::lround((physical.y() - origin.y()) / scale)));
}

Monitor monitorOf(const QScreen* screen) {
    const QRect geometry = screen->geometry();
    const double scale = screen->devicePixelRatio();
    // The origin stays as Qt reports it, and only the size is scaled: 1280x720 at scale 1.5
    // becomes 1920x1080.
    return Monitor{geometry.x(), geometry.y(),
                   static_cast<int>(std::lround(geometry.width() * scale)),
                   static_cast<int>(std::lround(geometry.height() * scale)), scale};
}

QScreen* screenAtPhysical(QPoint physical) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const Monitor monitor = monitorOf(screen);
        // Half-open bounds, so a point on a shared edge belongs to the screen that starts there;
        // the first match in Qt's screen order is returned.
        if (physical.x() >= monitor.x && physical.y() >= monitor.y &&
            physical.x() < monitor.x + monitor.width && physical.y() < monitor.y + monitor.height) {
            return screen;
        }
    }
    return nullptr;
}

}  // namespace kavelo
