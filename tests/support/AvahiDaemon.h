#pragma once

namespace kr::test {

// True when an Avahi daemon answers on the system bus that
// DBUS_SYSTEM_BUS_ADDRESS names (scripts/test starts a private one).
bool avahiDaemonAnswers();

} // namespace kr::test
