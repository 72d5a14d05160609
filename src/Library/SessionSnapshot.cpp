/*
 * Converts a snapshot to and from JSON through a single table pairing keys with members. Both
 * directions use that table, so a field added to it is covered in writing and reading alike.
 */
#include "Library/SessionSnapshot.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using S = SessionSnapshot;

const auto kFields =
    std::make_tuple(Field{"id", &S::id}, Field{"name", &S::name}, Field{"createdAt", &S::createdAt},
                    Field{"duration", &S::duration}, Field{"waveform", &S::waveform});

} // namespace

void to_json(nlohmann::json& j, const SessionSnapshot& snapshot) {
    j = jsonfields::writeFields(snapshot, kFields);
}

void from_json(const nlohmann::json& j, SessionSnapshot& snapshot) {
    snapshot = jsonfields::readFields<SessionSnapshot>(j, kFields);
}

} // namespace kr
