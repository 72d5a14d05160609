#pragma once

namespace kr {

// Raises this process's soft limit on open descriptors to its hard limit: the
// usual soft limit of 1,024 is small for a program with sockets, plug-ins and
// tape files open at once. Left as it is when the system refuses.
void raiseDescriptorLimit();

} // namespace kr
