#include "App/KorvalinApp.h"
#include "App/TerminationSignal.h"
#include "KorvalinMode/KRSnapshot.h"
#include "Platform/Files/DescriptorLimit.h"
#include "Platform/Qt/QtMainQueue.h"

#include <QApplication>
#include <clocale>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    // A SIGTERM from here on waits for the main loop, which quits in order.
    kr::TerminationSignal::install();
    kr::raiseDescriptorLimit();
    // A log file or pipe gets each line as it is printed: lines of work that
    // ends later (plug-in loads) would otherwise wait in the buffer until quit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The harness renders and checks without a display.
    kr::KRSnapshot::chooseOffscreenPlatform(argc, argv);
    QApplication application(argc, argv);
    // Qt takes the desktop's locale; printed and written numbers keep a point.
    std::setlocale(LC_NUMERIC, "C");
    kr::TerminationSignal::install();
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
