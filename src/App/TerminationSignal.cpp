/*
 * Carries SIGTERM from the signal handler through a pipe into Qt's event loop, which then quits
 * the application.
 */
#include "App/TerminationSignal.h"

#include "App/PrintLine.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kr::TerminationSignal {

namespace {

int pipeFds[2] = {-1, -1};
bool caught = false;
QSocketNotifier* installed = nullptr;

void onSignal(int) {
    // write may change errno, which the interrupted code might be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void catchSignal() {
    // Non-blocking, so a full pipe cannot hang the handler and the read loop in listen ends once
    // the pipe is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        printLine("TerminationSignal: no pipe; SIGTERM ends the program at once");
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

void listen() {
    installed = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, qApp);
    QObject::connect(installed, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
        }
        QApplication::quit();
    });
}

} // namespace

void install() {
    // Set even if the pipe fails, so a later call does not try again.
    if (!caught) {
        caught = true;
        catchSignal();
    }
    if (!installed && pipeFds[0] != -1 && QCoreApplication::instance()) listen();
}

QSocketNotifier* notifier() {
    return installed;
}

} // namespace kr::TerminationSignal
