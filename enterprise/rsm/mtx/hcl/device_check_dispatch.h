#pragma once
// What main hands to the device tests, and the one call that runs the tests of
// one device plan.
#include "enterprise/rsm/mtx/hcl/check_settings.h"

namespace Mtx {
class Computer;
}

namespace Rsm {
struct DevicesConfiguration;
}

namespace Hcl {

// Both are owned by main for the whole run; neither may be null.
struct TestContext {
    Mtx::Computer* computer = nullptr;
    const Rsm::DevicesConfiguration* configuration = nullptr;
};

// Runs every test that the plan switches on for one device. Failures inside a
// test end as its error line and result; a Common::Error raised outside the
// tests (the plan's changer or drive cannot be opened or identified) leaves
// this call for main's error path.
void RunDeviceTests(const TestContext& context, const DeviceTestSettings& settings);

}  // namespace Hcl
