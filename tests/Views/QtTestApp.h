#pragma once

#include <QApplication>

namespace kr::test {

// The one application object of the Views tests, on the offscreen platform
// unless the environment names another. Made on first use and kept to the end.
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "test_Views";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace kr::test
