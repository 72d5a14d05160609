#pragma once

class QSocketNotifier;

namespace kr {

// Turns SIGTERM into the application's orderly quit, so that the session is
// saved as on any other quit. The handler only writes a byte to a pipe; a
// notifier on the main thread reads it and quits the application. Linux
// drops an ignored signal, so the signal is caught rather than ignored. A
// signal that comes before the notifier exists waits in the pipe, and the
// quit happens once the main loop runs.
namespace TerminationSignal {

// The first call catches SIGTERM (until then it keeps its default action);
// the first call once the application object exists adds the notifier.
// Later calls do nothing. The program calls it first thing and again right
// after it has made the application object.
void install();
// The main-thread end of the pipe; null before install().
QSocketNotifier* notifier();

} // namespace TerminationSignal

} // namespace kr
