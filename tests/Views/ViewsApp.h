#pragma once

#include "Platform/Qt/QtMainQueue.h"
#include "QtTestApp.h"
#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "support/ScopedDefaults.h"
#include "support/TestPaths.h"

#include <string>

namespace kr::test {

// The Views tests' application with the app's own fonts registered, so that
// captions measure as they do in the program.
inline QApplication& viewsApp() {
    QApplication& app = qtApp();
    static KorvalinFonts::Registration fonts(resourcesDir());
    fonts.registerAll();
    return app;
}

// Fresh user defaults on Qt's main queue for one test, with the look to set.
class LookScope {
public:
    LookScope() { MainQueue::install(&queue_); }
    ~LookScope() { MainQueue::install(nullptr); }
    LookScope(const LookScope&) = delete;
    LookScope& operator=(const LookScope&) = delete;

    void setLook(UIMode mode) {
        defaults_.defaults().set(UIPrefKey::kUIMode, std::string(rawValue(mode)));
    }
    UserDefaults& defaults() { return defaults_.defaults(); }

private:
    QtMainQueue queue_;
    ScopedDefaults defaults_;
};

} // namespace kr::test
