#pragma once

#include "Kit/VXWhatsNew.h"

namespace kr::KorvalinReleases {

// The notes of the release this build is: made on first use, kept for good.
const VXWhatsNew::Release& current();

} // namespace kr::KorvalinReleases
