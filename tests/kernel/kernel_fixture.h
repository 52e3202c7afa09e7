#pragma once
// Every test begins with the target as the guest made it: both devices
// started and without a unit attention to report, commands answered at once,
// INQUIRY reporting medium changers, and the tape driver's options its own.
#include <gtest/gtest.h>
#include <sys/mtio.h>

#include "enterprise/rsm/scsi/include/inquiry.h"
#include "kernel/kernel_target.h"

namespace KernelTest {

// The tape driver's options as it attaches a device.
inline constexpr std::uint32_t kDriverDefaultOptions =
    MT_ST_BUFFER_WRITES | MT_ST_ASYNC_WRITES | MT_ST_READ_AHEAD | MT_ST_CAN_BSR;

class KernelTargetTest : public testing::Test {
protected:
    void SetUp() override {
        SetResponseDelay(0);
        SetReportedDeviceType(Scsi::kDeviceTypeMediumChanger);
        SetTapeDriverOptions(target, kDriverDefaultOptions);
        StartDevice(target.changer);
    }

    KernelTarget target = FindTarget();
};

}  // namespace KernelTest
