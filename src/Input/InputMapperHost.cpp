/*
 * Holds the process-wide host object, created on first use.
 */
#include "Input/InputMapperHost.h"

namespace kr {

InputMapperHost& InputMapperHost::shared() {
    static InputMapperHost host;
    return host;
}

} // namespace kr
