#pragma once
// Mtx::DeviceInfo: who a device says it is.
#include <string>

namespace Mtx {

// Vendor, product and revision from the standard INQUIRY data, the serial
// number from the unit serial number page; each without leading and trailing
// white space, any of them possibly empty. Texts are UTF-8 byte strings as the
// device sent them.
struct DeviceInfo {
    std::string Vendor;
    std::string Product;
    std::string Revision;
    std::string Serial;

    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace Mtx
