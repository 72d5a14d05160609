#include "KorvalinMode/KRSnapshot.h"
#include "Platform/Paths.h"
#include "Platform/Qt/QtMainQueue.h"
#include "Theme/KorvalinFonts.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // Before the application object picks its platform.
    kr::KRSnapshot::chooseOffscreenPlatform(argc, argv);
    QApplication application(argc, argv);
    kr::QtMainQueue mainQueue;
    kr::MainQueue::install(&mainQueue);
    kr::KorvalinFonts::registerAll();
    kr::KRSnapshot::runIfRequested();

    std::printf("Korvalin %s: live tape looper.\n", KORVALIN_VERSION);
    std::printf("This build has the platform core only; the audio engine and the windows are not "
                "built yet.\n");
    std::printf("Support folder: %s\n", kr::paths::supportDirectory().c_str());
    kr::MainQueue::install(nullptr);
    return 0;
}
