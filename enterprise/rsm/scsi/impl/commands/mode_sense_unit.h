#pragma once
// The MODE SENSE unit: the command and its page conversions raise their
// errors under one name and one set of location codes.
#include "enterprise/rsm/scsi/impl/unit_site.h"

namespace Scsi {

inline constexpr SourceUnit kModeSenseUnit{"enterprise/rsm/scsi/impl/commands/mode_sense", 0xBBA96AE9, 0xAA76E036};

}  // namespace Scsi
