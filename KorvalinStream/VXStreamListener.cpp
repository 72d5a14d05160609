/*
 * Builds a listener's display label and hashes a listener over the same five fields that its
 * equality compares, so equal listeners get equal hashes.
 */
#include "KorvalinStream/VXStreamListener.h"

#include "KorvalinStream/HashValues.h"
#include "KorvalinStream/UnicodeText.h"

namespace kr {

std::string VXStreamListener::label() const {
    return UnicodeText::uppercased(appName) + " (" + (isThisDevice ? "this device" : device) + ")";
}

} // namespace kr

size_t
std::hash<kr::VXStreamListener>::operator()(const kr::VXStreamListener& listener) const noexcept {
    return kr::hashValues(listener.app, listener.appName, listener.device, listener.isThisDevice,
                          listener.destination);
}
