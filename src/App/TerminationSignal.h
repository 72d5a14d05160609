#pragma once

class QSocketNotifier;

namespace kr {

// Turns SIGTERM into the application's orderly quit, so that the session is
// saved as on any other quit. The handler only writes a byte to a pipe; a
// notifier on the main thread reads it and quits the application. Linux
// drops an ignored signal, so the signal is caught rather than ignored.
namespace TerminationSignal {

// Only the first call acts; until then SIGTERM keeps its default action.
void install();
// The main-thread end of the pipe; null before install().
QSocketNotifier* notifier();

} // namespace TerminationSignal

} // namespace kr
