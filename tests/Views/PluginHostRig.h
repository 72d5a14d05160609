#pragma once

#include "Audio/AUPluginHost.h"
#include "Platform/Plugins/LV2PluginComponents.h"
#include "Platform/Qt/QtMainQueue.h"
#include "support/Eventually.h"
#include "support/TestPlugins.h"

#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <functional>

namespace kr::test {

// Waits for a condition while Qt's event loop runs.
inline bool eventuallyInQt(const std::function<bool()>& condition) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

// A plug-in host over the LV2 test bundles and the system's plug-ins, on Qt's
// main queue. Views that hold its units go before it.
struct PluginHostRig {
    PluginHostRig() { MainQueue::install(&queue); }
    ~PluginHostRig() { MainQueue::install(nullptr); }

    // Loads an effect under the key and waits for it; false when it failed.
    bool load(const std::string& slotKey, const char* uri) {
        bool done = false, loaded = false;
        host.instantiate({kPluginTypeEffect, uri}, slotKey, [&](AUPluginHost::Result result) {
            done = true;
            loaded = result.has_value();
        });
        return eventuallyInQt([&] { return done; }) && loaded;
    }

    struct TestPath {
        TestPath() { useTestPluginPath(); }
    } testPath; // before the world is made
    QtMainQueue queue;
    LV2PluginComponents components;
    AUPluginHost host{components, queue, kTestSampleRate, 256};
};

// The smallest rectangle holding every pixel that differs from the background.
inline QRect inkBounds(const QImage& image, const QColor& background, int tolerance) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                tolerance)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

} // namespace kr::test
