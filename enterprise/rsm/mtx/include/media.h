#pragma once
// Mtx::Media: what a full element held when it was asked for. A snapshot: it
// does not follow the cartridge once it moves.
#include <string>

#include "core/common/non_copyable.h"

namespace Mtx {

class Media : private Common::NonCopyable {
public:
    virtual ~Media() = default;
    // The primary volume tag (barcode) without surrounding white space; empty
    // when the library reported none. Sends nothing.
    virtual std::string GetPrimaryTag() const = 0;
};

}  // namespace Mtx
