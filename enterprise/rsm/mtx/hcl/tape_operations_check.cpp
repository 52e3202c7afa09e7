// "Basic operations with tape.": the drive driven through the Linux tape driver
// the way backups drive it (rewind, quick erase, block size from the drive's
// limits, fixed blocks, a filemark, spacing over it both ways), with the block
// positions the drive reports checked against what was written.
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/include/file/file_error_kinds.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/driver_state_keeper.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/hcl/run_interruption.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/computer.h"
#include "enterprise/rsm/scsi/include/erase.h"

namespace Hcl {
namespace {

// The descriptor's type word and flag as the tape drive's callers fill them.
constexpr std::uint32_t kTapeDescriptorType = 135;
constexpr std::uint8_t kTapeDescriptorFlag = 1;
constexpr std::uint32_t kFastEraseTimeoutSeconds = 300;
constexpr std::uint32_t kBlocksToWrite = 1024;

// Ends the test when the drive is not at the block the layout written calls
// for; the line names both blocks, an error tag alone would tell the user
// nothing.
void CheckPosition(backupmedia::TapeDrive& drive, std::uint32_t expected, const char* after) {
    const std::uint32_t position = drive.GetPosition();
    if (position == expected) return;
    const std::string text = std::string(after) + " the drive reports block " + std::to_string(position) +
                             " instead of block " + std::to_string(expected) + ".";
    Fail(text.c_str());
}

}  // namespace

bool IsEndOfMedium(const Common::Error& error) { return error.Kind() == FileErrors::kDiskFull; }

std::shared_ptr<backupmedia::TapeDrive> OpenTapeDrive(const Scsi::DeviceIdentifier& identifier) {
    backupmedia::TapeDeviceDescriptor descriptor{};
    descriptor.type = kTapeDescriptorType;
    const std::string path = Common::ToUtf8(identifier.Path);
    std::memcpy(descriptor.path, path.data(), std::min<std::size_t>(path.size(), kTapeDevicePathBytes));
    descriptor.flag = kTapeDescriptorFlag;
    return backupmedia::CreateOSTapeDrive(&descriptor, true);
}

void FastErase(const Scsi::DeviceIdentifier& identifier) {
    std::shared_ptr<Scsi::Device> device;
    {
        // A computer of its own: the device it opens is closed again when this
        // routine lets it go, not kept open in the run's device cache.
        const std::unique_ptr<Scsi::Computer> computer = Scsi::CreateComputer();
        device = computer->OpenDevice(identifier);
    }
    const std::unique_ptr<Scsi::Commands::Erase> erase = Scsi::GetCommandsFactory().CreateEraseCommand();
    erase->SetLong(0);
    erase->SetImmediate(0);
    erase->SetMethod(0);
    // The result is not looked at: see the header.
    erase->Execute(*device, kFastEraseTimeoutSeconds);
}

void FailWithError(const Common::Error& error) {
    MessageBuilder message;
    message << error;
    throw FatalError(message);
}

void FailIfFailed(file_object& object) {
    if (object.HasFailed()) FailWithError(object.TakeLastError());
}

TeeStream& LogStep(const TestScope& scope) {
    StopIfRequested();
    return LogInfo(scope);
}

void DriveTests::TestBasicOperations(const char* deviceDescription,
                                     const Scsi::DeviceIdentifier& identifier) const {
    RunTapeDataTest(deviceDescription, "Basic operations with tape.", [&](TestScope& scope) {
        DriverStateKeeper keeper(identifier);
        const std::shared_ptr<backupmedia::TapeDrive> drive = OpenTapeDrive(identifier);

        LogStep(scope) << "Rewinding tape." << std::endl;
        drive->Open();
        keeper.DriveOpened(*drive);
        drive->SetPartition(0);
        drive->Rewind();
        FailIfFailed(*drive);
        // Closed while the erase goes to the device: the tape driver lets one
        // user open the drive at a time.
        drive->Close();

        LogStep(scope) << "Trying to perform fast erase of tape." << std::endl;
        FastErase(identifier);
        drive->Open();

        LogStep(scope) << "Rewinding tape." << std::endl;
        drive->SetPartition(0);
        drive->Rewind();
        FailIfFailed(*drive);

        LogStep(scope) << "Detecting block bounds." << std::endl;
        std::uint32_t minimum = 0;
        std::uint32_t maximum = 0;
        std::uint32_t preferred = 0;
        drive->GetBlockLimits(&minimum, &maximum, &preferred);
        FailIfFailed(*drive);
        drive->SetBlockSize(preferred);
        FailIfFailed(*drive);

        LogStep(scope) << "Writing some data." << std::endl;
        const std::vector<unsigned char> block(preferred, 0);
        std::uint32_t count = 0;
        bool endOfMedium = false;
        while (count < kBlocksToWrite) {
            StopIfRequested();
            const std::uint32_t written = drive->Write(block.data(), preferred);
            if (drive->HasFailed()) {
                const Common::Error error = drive->TakeLastError();
                if (!IsEndOfMedium(error)) FailWithError(error);
                // The tape was rewound and erased: a drive that cannot take a
                // single block has tested nothing, whatever the spacing shows.
                if (count == 0) Fail("End of tape reached before the first block was written.");
                endOfMedium = true;
                break;
            }
            if (written != preferred) {
                MessageBuilder message;
                message << "The drive wrote " << written << " bytes of a " << preferred
                        << "-byte block and reported no error.";
                throw FatalError(message);
            }
            ++count;
        }
        if (!endOfMedium) {
            LogStep(scope) << "Writing filemark." << std::endl;
            drive->WriteFileMarks(1);
            const Common::Error error = drive->TakeLastError();
            if (!error.IsEmpty() && !IsEndOfMedium(error)) FailWithError(error);
        }

        LogStep(scope) << "Rewinding tape." << std::endl;
        drive->Rewind();
        FailIfFailed(*drive);

        // Blocks 0 to count - 1 hold the data and block count the filemark.
        LogStep(scope) << "Moving forward to next filemark." << std::endl;
        drive->ForwardSkipFileMarks(1);
        FailIfFailed(*drive);
        CheckPosition(*drive, count + 1, "After moving forward to the next filemark");

        LogStep(scope) << "Moving backward to previous filemark." << std::endl;
        drive->BackwardSkipFileMarks(1);
        FailIfFailed(*drive);
        CheckPosition(*drive, count, "After moving backward to the previous filemark");
    });
}

}  // namespace Hcl
