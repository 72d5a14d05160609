/*
 * Shows a warning box and blocks in its event loop until it closes.
 */
#include "App/UnsavedSessionNotice.h"

#include "App/TerminationSignal.h"

#include <QMessageBox>
#include <QSocketNotifier>

namespace kr {

void showUnsavedSessionNotice(const std::string& details) {
    QMessageBox box(QMessageBox::Warning, kUnsavedSessionTitle, "The session could not be saved.",
                    QMessageBox::Ok);
    box.setInformativeText(QString::fromStdString(details));
    // Without a notifier only the user can close the box; with one, a signal rejects it.
    if (QSocketNotifier* signal = TerminationSignal::notifier())
        QObject::connect(signal, &QSocketNotifier::activated, &box, &QMessageBox::reject);
    box.exec();
}

} // namespace kr
