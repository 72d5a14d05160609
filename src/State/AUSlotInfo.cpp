#include "State/AUSlotInfo.h"

namespace kr {

const AUSlotInfo AUSlotInfo::empty{};

} // namespace kr
