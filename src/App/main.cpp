#include "App/KorvalinApp.h"
#include "KorvalinMode/KRSnapshot.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/Qt/QtMainQueue.h"

#include <QApplication>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    kr::raiseDescriptorLimit();
    // A log file or pipe gets each line as it is printed: lines of work that
    // ends later (plug-in loads) would otherwise wait in the buffer until quit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The harness renders and checks without a display.
    kr::KRSnapshot::chooseOffscreenPlatform(argc, argv);
    QApplication application(argc, argv);
    kr::QtMainQueue mainQueue;
    kr::MainQueue::install(&mainQueue);
    // Decoders report every oddity of an imported file; only errors matter here.
    av_log_set_level(AV_LOG_ERROR);
    int status = 0;
    {
        kr::KorvalinApp app;
        app.openWindow("korvalin");
        status = QApplication::exec();
    }
    kr::MainQueue::install(nullptr);
    return status;
}
