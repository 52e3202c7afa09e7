// The device cache: one device per identifier while held, a new one after.
// It runs on the SCSI generic node: a tape node opens only once at a time.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/device_cache.h"

namespace {

using Scsi::DeviceIdentifier;

// Each test starts from the one-drive scenario with an empty cache. drive uses mode 0, which opens
// here, unlike the mode 1 of the failure test.
class DeviceCacheTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("one_drive.json");
    }

    void Ping(Scsi::Device& device) {
        // The device opens its node when it runs a command, so the open and descriptor counts
        // below are read after a Ping.
        EXPECT_FALSE(Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()->Execute(device, 10)->HasSense());
    }

    std::unique_ptr<Scsi::DeviceCache> cache = Scsi::CreateDeviceCache();
    const DeviceIdentifier drive{0, u"/dev/sg0", 0, 0, 0};
};

TEST_F(DeviceCacheTest, SharesOneDeviceWhileHeldAndMakesANewOneAfter) {
    auto first = cache->GetDevice(drive);
    auto second = cache->GetDevice(drive);
    // While a returned pointer is held, a second lookup hands back the same device, so both pings
    // share one open.
    EXPECT_EQ(first, second);
    Ping(*first);
    Ping(*second);
    EXPECT_EQ(host.OpenCount("/dev/sg0"), 1u);

    // Dropping both holders closes the descriptor, so the cache does not keep a device alive by
    // itself.
    first.reset();
    second.reset();
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 0u);

    // The next lookup builds a new device, which opens the node a second time.
    auto third = cache->GetDevice(drive);
    Ping(*third);
    EXPECT_EQ(host.OpenCount("/dev/sg0"), 2u);
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 1u);
}

TEST_F(DeviceCacheTest, EveryFieldOfTheIdentifierMakesADifferentEntry) {
    auto base = cache->GetDevice(drive);
    // Each identifier differs from drive in one field: the lun, the target, the path id, then the
    // path. While device is held, a repeat lookup of that identifier returns that same device.
    for (const DeviceIdentifier& other :
         {DeviceIdentifier{0, u"/dev/sg0", 0, 0, 1}, DeviceIdentifier{0, u"/dev/sg0", 0, 1, 0},
          DeviceIdentifier{0, u"/dev/sg0", 1, 0, 0}, DeviceIdentifier{0, u"/dev/st0", 0, 0, 0}}) {
        auto device = cache->GetDevice(other);
        EXPECT_NE(device, base);
        EXPECT_EQ(cache->GetDevice(other), device);
    }
}

TEST_F(DeviceCacheTest, UnsupportedModeFailsEveryTimeAndLeavesTheCacheUsable) {
    const DeviceIdentifier byAdapter{1, u"/dev/sg0", 0, 0, 0};
    // The lookup runs twice to show a failed creation is not remembered: the second call throws
    // again, and the cache still serves drive afterwards.
    for (int call = 0; call < 2; ++call) {
        try {
            cache->GetDevice(byAdapter);
            FAIL() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Kind(), Scsi::kErrorCannotOpenDevice);
        }
    }
    auto device = cache->GetDevice(drive);
    ASSERT_NE(device, nullptr);
    Ping(*device);
}

TEST_F(DeviceCacheTest, DevicesMadeDirectlyStayOutsideTheCache) {
    auto direct = Scsi::CreateDevice(drive);
    auto cached = cache->GetDevice(drive);
    // A device created outside the cache is not what GetDevice returns, so the node ends with two
    // live descriptors.
    EXPECT_NE(direct, cached);
    Ping(*direct);
    Ping(*cached);
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 2u);
}

}  // namespace
