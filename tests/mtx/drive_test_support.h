#pragma once
// What the drive, identity and media attribute tests share: a device reached
// through the emulated host, the commands it was sent, and the check of a
// changer model error raised at a fixed site.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/utf16_string.h"
#include "emulator/emulated_host.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace DriveTestSupport {

inline std::shared_ptr<Scsi::Device> OpenDevice(const std::string& path) {
    return Scsi::CreateDevice(Scsi::DeviceIdentifier{0, Common::FromUtf8(path), 0, 0, 0});
}

// The CDBs of the given operation code sent to `path`, in order.
inline std::vector<std::vector<std::uint8_t>> CdbsSent(Emulator::Host& host, const std::string& path,
                                                       std::uint8_t opcode) {
    std::vector<std::vector<std::uint8_t>> cdbs;
    for (const Emulator::TransferRecord& transfer : host.Transfers())
        if (transfer.path == path && !transfer.cdb.empty() && transfer.cdb[0] == opcode) cdbs.push_back(transfer.cdb);
    return cdbs;
}

// Operation codes of every command sent, in order.
inline std::vector<std::uint8_t> OpcodesSent(Emulator::Host& host) {
    std::vector<std::uint8_t> opcodes;
    for (const Emulator::TransferRecord& transfer : host.Transfers())
        if (!transfer.cdb.empty()) opcodes.push_back(transfer.cdb[0]);
    return opcodes;
}

// Calls `action` and returns the error it raised; fails when it raised none.
inline Common::Error ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Common::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error was raised";
    return Common::Error();
}

struct ExpectedSite {
    std::uint32_t high;
    std::uint32_t lowBase;
    const char* function;
    std::uint32_t line;
};

inline void ExpectSiteError(const Common::Error& error, Common::ErrorKind kind, const std::u16string& text,
                            const ExpectedSite& site) {
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_EQ(error.Kind(), kind) << std::hex << "kind 0x" << error.Kind();
    String recordText;
    error.chain->type->GetText(recordText, error.chain);
    EXPECT_EQ(Common::ToUtf8(recordText), Common::ToUtf8(text));
    EXPECT_STREQ(error.chain->function, site.function);
    EXPECT_EQ(error.chain->line, site.line);
    EXPECT_EQ(error.chain->location,
              (static_cast<std::uint64_t>(site.high) << 32) | static_cast<std::uint32_t>(site.lowBase + site.line));
}

}  // namespace DriveTestSupport
