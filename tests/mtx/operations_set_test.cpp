// The operation set of one device: every operation takes the timeout of its
// own sub-record to the SG_IO header, settings from an MTX operations document
// reach the commands, and the set keeps the configuration it was built from.
#include <functional>

#include <gtest/gtest.h>

#include "core/include/file/buf_ifile.h"
#include "core/xml/xml_document.h"
#include "enterprise/rsm/configuration/impl/mtx_configuration.h"
#include "mtx/operations_test_support.h"

namespace {

using namespace OperationsTest;

using Operations = Mtx::ConfigurableOperations;
using MtxSettings = Rsm::MtxConfiguration;

// One row per operation of the set. The timeout member hands back a reference into a
// configuration, so the same row both writes a sub-record's timeout and reads back the value its
// commands should carry. The call runs the operation and drops its result; only the commands it
// sends are checked.
struct OperationCase {
    const char* name;
    // Chooses between LoadLibrary and LoadDrive in TimeoutsSent, and with it which device the
    // operation runs on.
    bool onChanger;  // library A's changer, else a standalone drive
    std::uint8_t opcode;
    // A plain function pointer is enough because each lambda below captures nothing; returning a
    // reference lets `operation.timeout(configuration) = value` assign the field.
    std::uint32_t& (*timeout)(MtxSettings&);
    std::function<void(Operations&, Scsi::Device&)> call;
};

// Each operation once, with the operation code it sends and where its timeout
// is configured.
const std::vector<OperationCase>& AllOperations() {
    // Built once on first use and shared by all tests; the count is checked at the start of
    // EveryOperationSendsItsOwnTimeout. Several rows share an operation code (MODE SENSE 6,
    // INQUIRY, LOAD UNLOAD), so each run happens in a freshly loaded world.
    static const std::vector<OperationCase> operations = {
        {"EraseMedia", false, kOpErase, [](MtxSettings& m) -> std::uint32_t& { return m.erase_media.timeout; },
         [](Operations& o, Scsi::Device& d) { o.EraseMedia(d, true); }},
        {"ExchangeMedia", true, kOpExchangeMedium, [](MtxSettings& m) -> std::uint32_t& { return m.exchange_media.timeout; },
         [](Operations& o, Scsi::Device& d) { o.ExchangeMedia(d, 1000, 1001, 1007); }},
        {"GetAttributesValues", false, kOpReadAttribute, [](MtxSettings& m) -> std::uint32_t& { return m.get_attributes_values.timeout; },
         [](Operations& o, Scsi::Device& d) {
             // Starts empty; what the read puts in it is not looked at.
             Scsi::MamAttributesList list;
             o.GetAttributesValues(d, list);
         }},
        {"GetDeviceCapabilitiesExPage", true, kOpModeSense6,
         [](MtxSettings& m) -> std::uint32_t& { return m.get_device_capabilities_ex_page.timeout; },
         [](Operations& o, Scsi::Device& d) {
             // Only the MODE SENSE the page read sends matters here, not the decoded page.
             Scsi::DeviceCapabilitiesEx page;
             o.GetDeviceCapabilitiesExPage(d, page);
         }},
        {"GetDeviceCapabilitiesPage", true, kOpModeSense6,
         [](MtxSettings& m) -> std::uint32_t& { return m.get_device_capabilities_page.timeout; },
         [](Operations& o, Scsi::Device& d) {
             Scsi::DeviceCapabilities page;
             o.GetDeviceCapabilitiesPage(d, page);
         }},
        {"GetDeviceInquiryData", true, kOpInquiry, [](MtxSettings& m) -> std::uint32_t& { return m.get_device_inquiry_data.timeout; },
         [](Operations& o, Scsi::Device& d) {
             Scsi::InquiryData data;
             o.GetDeviceInquiryData(d, data);
         }},
        {"GetDeviceSerialNumber", false, kOpInquiry,
         [](MtxSettings& m) -> std::uint32_t& { return m.get_device_serial_number.timeout; },
         [](Operations& o, Scsi::Device& d) {
             // The serial number found is not checked; only the INQUIRY's timeout is.
             std::string serial;
             o.GetDeviceSerialNumber(d, serial);
         }},
        {"GetDeviceType", false, kOpInquiry, [](MtxSettings& m) -> std::uint32_t& { return m.get_device_type.timeout; },
         [](Operations& o, Scsi::Device& d) { o.GetDeviceType(d); }},
        {"GetElementAssignmentsPage", true, kOpModeSense6,
         [](MtxSettings& m) -> std::uint32_t& { return m.get_element_assignments_page.timeout; },
         [](Operations& o, Scsi::Device& d) {
             Scsi::ElementAddressAssignments page;
             o.GetElementAssignmentsPage(d, page);
         }},
        {"GetElementStatus", true, kOpReadElementStatus, [](MtxSettings& m) -> std::uint32_t& { return m.get_element_status.timeout; },
         [](Operations& o, Scsi::Device& d) {
             std::vector<Scsi::ElementStatus> elements;
             // Storage elements 1000 to 1007 of library A, with neither DVCID nor CURDATA asked.
             o.GetElementStatus(d, 1000, 8, false, false, elements);
         }},
        {"GetSupportedDensities", false, kOpReportDensitySupport, [](MtxSettings& m) -> std::uint32_t& { return m.get_supported_densities.timeout; },
         [](Operations& o, Scsi::Device& d) {
             std::vector<Scsi::DensityInfo> densities;
             // False asks for the drive's densities rather than the medium's; compare the bit
             // checked in SupportedDensities.
             o.GetSupportedDensities(d, false, densities);
         }},
        {"GetWriteProtectionInfo", false, kOpModeSense6,
         [](MtxSettings& m) -> std::uint32_t& { return m.get_write_protection_info.timeout; },
         [](Operations& o, Scsi::Device& d) {
             bool writeProtected = false;
             o.GetWriteProtectionInfo(d, writeProtected);
         }},
        {"Inventory", true, kOpInitializeElementStatus, [](MtxSettings& m) -> std::uint32_t& { return m.inventory.timeout; },
         [](Operations& o, Scsi::Device& d) { o.Inventory(d, false); }},
        {"LoadMediaToDrive", false, kOpStartStop, [](MtxSettings& m) -> std::uint32_t& { return m.load_media_to_drive.timeout; },
         [](Operations& o, Scsi::Device& d) { o.LoadMediaToDrive(d); }},
        {"MoveMedia", true, kOpMoveMedium, [](MtxSettings& m) -> std::uint32_t& { return m.move_media.timeout; },
         [](Operations& o, Scsi::Device& d) { o.MoveMedia(d, 1000, 1007); }},
        {"RewindMedia", false, kOpRewind, [](MtxSettings& m) -> std::uint32_t& { return m.rewind_media.timeout; },
         [](Operations& o, Scsi::Device& d) { o.RewindMedia(d); }},
        {"TestUnitReady", false, kOpTestUnitReady, [](MtxSettings& m) -> std::uint32_t& { return m.test_unit_ready.timeout; },
         [](Operations& o, Scsi::Device& d) { o.TestUnitReady(d); }},
        {"UnloadMediaFromChanger", true, kOpStartStop,
         [](MtxSettings& m) -> std::uint32_t& { return m.unload_media_from_changer.timeout; },
         [](Operations& o, Scsi::Device& d) { o.UnloadMediaFromChanger(d, 10); }},
        {"UnloadMediaFromDrive", false, kOpStartStop, [](MtxSettings& m) -> std::uint32_t& { return m.unload_media_from_drive.timeout; },
         [](Operations& o, Scsi::Device& d) { o.UnloadMediaFromDrive(d); }},
    };
    // The reference stays valid because the vector is a function-local static.
    return operations;
}

class OperationSetTest : public OperationsTest::OperationsFixture {
protected:
    // Runs one operation of a set built from `configuration` in its world and
    // returns the SG_IO timeouts of the commands it sent with its operation code.
    std::vector<std::uint32_t> TimeoutsSent(const OperationCase& operation, const Rsm::MtxConfiguration& configuration) {
        // Each run gets its own world, so commands from an earlier row never mix into this row's
        // records.
        if (operation.onChanger) LoadLibrary(); else LoadDrive();
        // A new set for every run, so settings from one case cannot carry over to the next.
        auto operations = Mtx::CreateConfigurableOperations(configuration);
        operation.call(*operations, *device);
        std::vector<std::uint32_t> timeouts;
        // Filtering by the row's code leaves out other commands the operation sends, such as the
        // MAINTENANCE IN query the erase makes with its own fixed 300-second timeout.
        for (const auto& sent : Sent(operation.opcode)) timeouts.push_back(sent.timeoutMs);
        return timeouts;
    }

    static Rsm::MtxConfiguration FromDocument(const std::string& xml) {
        // The reader reads directly from the string's buffer, so `xml` must outlive `file`; the
        // size is narrowed to 32 bits.
        buf_ifile<char> file(xml.data(), static_cast<std::uint32_t>(xml.size()));
        std::unique_ptr<xml_element> root;
        std::uint32_t line = 0, column = 0;
        // A parse failure is only a non-fatal expectation, with the document text in the message.
        EXPECT_TRUE(ParseXmlDocument(root, file, line, column)) << xml;
        // Without a root the caller gets the default configuration, so later checks fail on values
        // rather than crash.
        return root ? Rsm::LoadMtxConfiguration(*root) : Rsm::MtxConfiguration{};
    }
};

// Every operation gets a timeout of its own; only that value reaches the SG_IO
// header of its commands, in milliseconds. All are above the one day the
// emulated drive recommends for ERASE, so the erase keeps its own too.
TEST_F(OperationSetTest, EveryOperationSendsItsOwnTimeout) {
    // Keeps the table complete: an operation added to the set needs a row here and a new count.
    ASSERT_EQ(AllOperations().size(), 19u);
    Rsm::MtxConfiguration configuration;
    // The pre-increment gives the first row 100001 seconds and the last 100019; distinct values
    // expose a timeout taken from another sub-record.
    std::uint32_t seconds = 100000;
    // All values are written before any run, so every set below is built from the same full
    // configuration.
    for (const auto& operation : AllOperations()) operation.timeout(configuration) = ++seconds;
    for (const auto& operation : AllOperations()) {
        SCOPED_TRACE(operation.name);
        // For the erase this is 100001000 ms, larger than the 86400000 ms the emulated drive
        // recommends, so the larger-of rule keeps the configured value; the largest value,
        // 100019000, still fits in 32 bits.
        const std::uint32_t expectedMs = operation.timeout(configuration) * 1000;
        const auto timeouts = TimeoutsSent(operation, configuration);
        // Without this, an operation that sent no command with its code would pass the loop below
        // unchecked.
        ASSERT_FALSE(timeouts.empty());
        for (std::uint32_t timeout : timeouts) EXPECT_EQ(timeout, expectedMs);
    }
}

// The defaults: 300 seconds, one day for the erase, one hour for both unloads.
TEST_F(OperationSetTest, DefaultTimeouts) {
    for (const auto& operation : AllOperations()) {
        SCOPED_TRACE(operation.name);
        const std::string name = operation.name;
        // `rfind(prefix, 0) == 0` is a prefix test; it matches both UnloadMediaFromChanger and
        // UnloadMediaFromDrive.
        const std::uint32_t expectedSeconds = name == "EraseMedia" ? 86400
                                              : name.rfind("UnloadMedia", 0) == 0 ? 3600
                                                                                   : 300;
        const auto timeouts = TimeoutsSent(operation, Rsm::MtxConfiguration{});
        ASSERT_FALSE(timeouts.empty());
        for (std::uint32_t timeout : timeouts) EXPECT_EQ(timeout, expectedSeconds * 1000);
    }
}

// Settings read from an MTX operations document change what the set sends.
TEST_F(OperationSetTest, SettingsFromAnOperationsDocument) {
    // Values sit in `value` attributes of child elements named after the settings; sub-records and
    // fields the document leaves out keep their defaults.
    const auto configuration = FromDocument(
        "<mtx>"
        "<rewind_media><immediate value='0'/><timeout value='42'/></rewind_media>"
        "<get_element_status><all_elements value='1'/><disable_drive_info value='1'/></get_element_status>"
        "<unload_media_from_drive><is_load value='1'/></unload_media_from_drive>"
        "<move_media><timeout value='77'/></move_media>"
        "</mtx>");

    LoadDrive();
    auto operations = Mtx::CreateConfigurableOperations(configuration);
    // With the immediate bit off, the drive gives a plain answer to REWIND, so the rewind ends
    // without polling.
    EXPECT_FALSE(operations->RewindMedia(*device)->HasSense());
    EXPECT_FALSE(operations->UnloadMediaFromDrive(*device)->HasSense());
    const auto rewind = SentOnce(kOpRewind);
    EXPECT_EQ(rewind.cdb[1] & 0x01, 0);
    EXPECT_EQ(rewind.timeoutMs, 42000u);
    // Bit 0 of byte 4 is the load bit; is_load set in the document turns the unload into a load.
    EXPECT_EQ(SentOnce(kOpStartStop).cdb[4] & 0x01, 1) << "the unload loads";

    LoadLibrary();
    // The set is built again for the library world from the same configuration.
    operations = Mtx::CreateConfigurableOperations(configuration);
    std::vector<Scsi::ElementStatus> elements;
    // Asked for element 500, count 1, DVCID and CURDATA. all_elements rewrites this to start 0 and
    // count 0xFFFF, and disable_drive_info clears DVCID. CURDATA stays because the document sets
    // no override_curdata, which leaves byte 6 at 0x02.
    EXPECT_FALSE(operations->GetElementStatus(*device, 500, 1, true, true, elements)->HasSense());
    for (const auto& sent : Sent(kOpReadElementStatus)) {
        EXPECT_EQ(sent.cdb[2] << 8 | sent.cdb[3], 0);
        EXPECT_EQ(sent.cdb[4] << 8 | sent.cdb[5], 0xFFFF);
        EXPECT_EQ(sent.cdb[6], 0x02) << "CURDATA as asked, no DVCID";
    }
    EXPECT_FALSE(operations->MoveMedia(*device, 1000, 1007)->HasSense());
    // Only move_media's timeout was given, 77 seconds, which is 77000 ms in the SG_IO header.
    EXPECT_EQ(SentOnce(kOpMoveMedium).timeoutMs, 77000u);
}

// The set keeps a copy: later changes to the source do not reach it, neither
// the settings it reports nor the commands it sends.
TEST_F(OperationSetTest, TheSetKeepsItsOwnCopyOfTheConfiguration) {
    Rsm::MtxConfiguration configuration;
    configuration.move_media.immediate = false;
    configuration.move_media.timeout = 55;
    // Built while immediate is false and the timeout is 55 seconds; the two assignments below come
    // after construction.
    const auto operations = Mtx::CreateConfigurableOperations(configuration);
    configuration.move_media.immediate = true;
    configuration.move_media.timeout = 99;
    EXPECT_FALSE(operations->GetConfiguration().move_media.immediate);
    EXPECT_EQ(operations->GetConfiguration().move_media.timeout, 55u);

    LoadLibrary();
    // The result is ignored; the check is that the kept 55 seconds, not the later 99, reaches the
    // MOVE MEDIUM.
    operations->MoveMedia(*device, 1000, 1007);
    EXPECT_EQ(SentOnce(kOpMoveMedium).timeoutMs, 55000u);
}

}  // namespace
