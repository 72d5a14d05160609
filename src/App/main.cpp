#include "App/KorvalinApp.h"
#include "KorvalinMode/KRSnapshot.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/Qt/QtMainQueue.h"

#include <QApplication>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    kr::raiseDescriptorLimit();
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
