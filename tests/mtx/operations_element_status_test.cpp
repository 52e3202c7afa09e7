// The element status operation against the emulated library A (transport 1,
// storage 1000-1007, import/export 10, drives 500 and 501): which request each
// quirk setting makes of the caller's, and what reaches the caller's vector.
#include <set>

#include <gtest/gtest.h>

#include "enterprise/rsm/mtx/configuration/impl/get_element_status.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "mtx/operations_test_support.h"

namespace {

using namespace OperationsTest;

constexpr std::size_t kLibraryElements = 12;

struct Request {
    std::uint16_t start;
    std::uint16_t count;
    bool dvcId;
    bool curData;
};

struct QuirkCase {
    const char* name;
    bool overrideCurdata, disableDriveInfo, allElements;
    Request asked;
    Request sent;
    std::size_t elements;  // what the caller receives
};

class ElementStatusTest : public OperationsTest::OperationsFixture {
protected:
    static std::shared_ptr<Mtx::GetElementStatusOperation> Operation(bool overrideCurdata, bool disableDriveInfo,
                                                                     bool allElements) {
        Rsm::GetElementStatusSettings settings;
        settings.override_curdata = overrideCurdata;
        settings.disable_drive_info = disableDriveInfo;
        settings.all_elements = allElements;
        return Mtx::CreateGetElementStatusOperation(settings);
    }

    static Request Decode(const Emulator::TransferRecord& sent) {
        return Request{static_cast<std::uint16_t>(sent.cdb[2] << 8 | sent.cdb[3]),
                       static_cast<std::uint16_t>(sent.cdb[4] << 8 | sent.cdb[5]), (sent.cdb[6] & 0x01) != 0,
                       (sent.cdb[6] & 0x02) != 0};
    }

    static Scsi::ElementStatus Stale() {
        Scsi::ElementStatus stale;
        stale.ElementAddress = 4242;
        stale.PrimaryTag = "STALE";
        return stale;
    }
};

// Each setting rewrites only its own part of the request; the probe and the
// read both carry the rewritten request, and the device answers it.
TEST_F(ElementStatusTest, QuirkSettingsRewriteTheRequest) {
    const QuirkCase cases[] = {
        {"none", false, false, false, {500, 2, true, true}, {500, 2, true, true}, 2},
        {"override_curdata", true, false, false, {500, 2, true, true}, {500, 2, true, false}, 2},
        {"disable_drive_info", false, true, false, {500, 2, true, true}, {500, 2, false, true}, 2},
        {"all_elements", false, false, true, {500, 1, true, false}, {0, 0xFFFF, true, false}, kLibraryElements},
        {"all three", true, true, true, {1000, 3, true, true}, {0, 0xFFFF, false, false}, kLibraryElements},
    };
    for (const QuirkCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadLibrary();
        std::vector<Scsi::ElementStatus> elements;
        const auto result = Operation(c.overrideCurdata, c.disableDriveInfo, c.allElements)
                                ->GetElementStatus(*device, c.asked.start, c.asked.count, c.asked.dvcId,
                                                   c.asked.curData, elements);
        ASSERT_FALSE(result->HasSense());
        const auto sent = Sent(kOpReadElementStatus);
        ASSERT_EQ(sent.size(), 2u);  // the probe, then the read
        for (const auto& transfer : sent) {
            const Request request = Decode(transfer);
            EXPECT_EQ(request.start, c.sent.start);
            EXPECT_EQ(request.count, c.sent.count);
            EXPECT_EQ(request.dvcId, c.sent.dvcId);
            EXPECT_EQ(request.curData, c.sent.curData);
            EXPECT_EQ(transfer.cdb[1] & 0x10, 0x10) << "volume tags asked for";
            EXPECT_EQ(transfer.cdb[1] & 0x0F, 0) << "all element types";
        }
        ASSERT_EQ(elements.size(), c.elements);
        // The drive's identity comes back only when DVCID went out.
        for (const auto& element : elements) {
            if (element.Type == Scsi::kElementDataTransfer) {
                EXPECT_EQ(element.SerialNumber.empty(), !c.sent.dvcId) << element.ElementAddress;
            }
        }
    }
}

// All elements: the request asks room for 65535 elements, and the caller picks
// its element out of the whole changer.
TEST_F(ElementStatusTest, AllElementsReadsTheWholeChanger) {
    LoadLibrary();
    std::vector<Scsi::ElementStatus> elements;
    ASSERT_FALSE(Operation(false, false, true)->GetElementStatus(*device, 1003, 1, false, true, elements)->HasSense());
    EXPECT_GE(Sent(kOpReadElementStatus).back().dxferLen, 130u * 0xFFFF + 8);
    std::set<std::uint16_t> addresses;
    for (const auto& element : elements) addresses.insert(element.ElementAddress);
    EXPECT_EQ(addresses, (std::set<std::uint16_t>{1, 10, 500, 501, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
}

// A failure in the probe or in the read leaves the caller's records alone; a
// success replaces them all.
TEST_F(ElementStatusTest, OnlyASuccessfulReadReplacesTheRecords) {
    struct Case {
        const char* name;
        std::uint32_t skip;  // element status commands let through before the failure
        bool fails;
    };
    for (const Case c : {Case{"probe fails", 0, true}, Case{"read fails", 1, true}, Case{"no failure", 2, false}}) {
        SCOPED_TRACE(c.name);
        LoadLibrary();
        FailCommand("changer", kOpReadElementStatus, {5, 0x24, 0}, 1, c.skip);
        std::vector<Scsi::ElementStatus> elements{Stale()};
        const auto result = Operation(false, false, false)->GetElementStatus(*device, 1000, 2, false, true, elements);
        EXPECT_EQ(result->HasSense(), c.fails);
        if (c.fails) {
            EXPECT_EQ(elements, std::vector<Scsi::ElementStatus>{Stale()});
            EXPECT_EQ(result->GetSense().Asc(), 0x24);
        } else {
            ASSERT_EQ(elements.size(), 2u);
            EXPECT_EQ(elements[0].ElementAddress, 1000);
            EXPECT_EQ(elements[0].PrimaryTag.substr(0, 8), "E01001L8");
            EXPECT_EQ(elements[1].ElementAddress, 1001);
        }
    }
}

// A decorator needs an operation to wrap; each names itself and its line.
TEST_F(ElementStatusTest, ADecoratorOverNothingIsAnInvalidArgument) {
    using Wrap = std::shared_ptr<Mtx::GetElementStatusOperation> (*)(std::shared_ptr<Mtx::GetElementStatusOperation>);
    struct Case {
        Wrap wrap;
        const char* function;
        std::uint32_t line;
    };
    for (const Case& c : {Case{&Mtx::WithOverrideCurdata, "GetElementStatusOperationWithOverrideCurdata", 74},
                          Case{&Mtx::WithDisabledDriveInfo, "GetElementStatusOperationWithDisabledDriveInfo", 101},
                          Case{&Mtx::WithAllElements, "GetElementStatusOperationWithAllElements", 128}}) {
        SCOPED_TRACE(c.function);
        try {
            c.wrap(nullptr);
            ADD_FAILURE() << "built over nothing";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Kind(), Mtx::kErrorInvalidArgument);
            EXPECT_EQ(ScsiTest::Records(error).front().text, "An invalid argument.");
            EXPECT_STREQ(error.chain->function, c.function);
            EXPECT_EQ(error.chain->line, c.line);
            EXPECT_NE(std::string_view(error.chain->file).find("get_element_status"), std::string_view::npos);
        }
    }
}

}  // namespace
