#pragma once
// The drive tests' world for the tape layer: one emulated tape drive with a
// cartridge, behind the Linux tape driver's nodes "/dev/st0" (rewinds on close)
// and "/dev/nst0" (does not), and helpers that copy a tape's recorded blocks
// and filemarks out and back in through OSTapeDrive.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/backup/tape_device.h"
#include "emulator/emulator_fixture.h"
#include "scsi/tape_test_helpers.h"

namespace backupmedia::testing {

inline constexpr const char* kNoRewindNode = "/dev/nst0";
inline constexpr const char* kRewindNode = "/dev/st0";

struct TapeSetup {
    std::uint64_t capacityBytes = 64ull << 20;
    bool writeProtected = false;
    bool cartridge = true;
};

inline Emulator::DeviceIdentity DriveIdentity() { return TapeTest::TapeDriveIdentity(); }

// Replaces the host's world with one drive, loaded with a fresh cartridge
// unless told otherwise; returns the drive device.
inline std::shared_ptr<Emulator::EmulatedDevice> SetUpTapeDrive(Emulator::Host& host, const TapeSetup& setup = {}) {
    host.Reset();
    auto drive = host.AddDevice("drive0", DriveIdentity());
    drive->TakeCartridge();
    if (setup.cartridge) {
        auto cartridge = std::make_shared<Emulator::Cartridge>();
        cartridge->barcode = "TAPE01";
        cartridge->capacityBytes = setup.capacityBytes;
        cartridge->writeProtected = setup.writeProtected;
        host.AddCartridge(cartridge);
        drive->InsertCartridge(cartridge);
        // Loaded before the test starts: ready, with nothing to report.
        drive->State().becomingReadyUntilMs = 0;
        drive->State().unitAttentions.clear();
    }
    host.AddNode(kRewindNode, drive, 0, Emulator::NodeKind::Tape);
    host.AddNode(kNoRewindNode, drive, 0, Emulator::NodeKind::TapeNoRewind);
    return drive;
}

// Reading or writing `block` (counted from the beginning) fails with a medium error.
inline void InjectMediumError(Emulator::EmulatedDevice& drive, std::uint64_t block) {
    drive.AddTapeFault({Emulator::TapeFault::Kind::MediumError, block, 0});
}

// The next WRITE FILEMARKS fails with MEDIUM ERROR, WRITE ERROR (03/0C/00).
inline void InjectFilemarkWriteError(Emulator::EmulatedDevice& drive) {
    Emulator::FaultRule rule;
    rule.opcode = 0x10;
    rule.action.kind = Emulator::FaultAction::Kind::Sense;
    rule.action.senseBytes = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x0C, 0x00, 0, 0, 0, 0};
    drive.AddFault(rule);
}

// The record the drive tests fill for a tape node.
inline TapeDeviceDescriptor DescriptorFor(const char* path) {
    TapeDeviceDescriptor descriptor{};
    descriptor.type = 135;
    std::strncpy(descriptor.path, path, sizeof descriptor.path - 1);
    descriptor.flag = 1;
    return descriptor;
}

// A closed OSTapeDrive over `path`.
inline std::shared_ptr<TapeDrive> OpenTapeNode(const char* path = kNoRewindNode, bool writeAccess = true) {
    const TapeDeviceDescriptor descriptor = DescriptorFor(path);
    return CreateOSTapeDrive(&descriptor, writeAccess);
}

// The errno of the first posix record of the chain; 0 when there is none.
inline long long FirstErrno(const Common::Error& error) {
    for (const Common::ErrorRecord* record = error.chain; record != nullptr; record = record->next) {
        if (record->kind == Common::kPosixErrorKind) {
            return static_cast<long long>(record->type->GetNumberField(record, "code"));
        }
    }
    return 0;
}

// A tape's recording: blocks with their bytes, and filemarks (no value).
using TapeObject = std::optional<std::vector<unsigned char>>;
using TapeImage = std::vector<TapeObject>;

// Reads from the beginning to the end of data in variable-block mode.
inline TapeImage ReadTapeImage() {
    auto tape = OpenTapeNode(kNoRewindNode, false);
    tape->Open();
    tape->SetBlockSize(0);
    tape->Rewind();
    TapeImage image;
    std::vector<unsigned char> buffer(1u << 20);
    for (;;) {
        bool filemark = false;
        const std::uint32_t got = tape->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &filemark);
        if (tape->HasFailed()) break;
        if (filemark) {
            image.emplace_back(std::nullopt);
        } else {
            image.emplace_back(std::vector<unsigned char>(buffer.begin(), buffer.begin() + got));
        }
    }
    tape->Rewind();
    return image;
}

// Records `image` from the beginning in variable-block mode; the end of data follows it.
inline void WriteTapeImage(const TapeImage& image) {
    auto tape = OpenTapeNode();
    tape->Open();
    tape->SetBlockSize(0);
    tape->Rewind();
    for (const TapeObject& object : image) {
        if (object) {
            tape->Write(object->data(), static_cast<std::uint32_t>(object->size()));
        } else {
            tape->WriteFileMarks(1);
        }
    }
    tape->Rewind();
}

// Deterministic, non-repeating test bytes.
inline std::vector<unsigned char> TestBytes(std::size_t count, std::uint32_t seed) {
    std::vector<unsigned char> bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (unsigned char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

}  // namespace backupmedia::testing
