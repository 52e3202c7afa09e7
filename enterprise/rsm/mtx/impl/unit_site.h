#pragma once
// The changer model's source units name their error sites through the common
// fixed-unit helper.
#include "core/common/unit_site.h"

namespace Mtx {

using Common::UnitSite;
using Common::UnitWords;

}  // namespace Mtx
