// MTX operations documents.
#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "core/xml/xml_document.h"
#include "enterprise/rsm/configuration/impl/mtx_configuration.h"

namespace {

using ConfigTest::ErrorLink;

// Parses `xml` from memory and loads its root element as MTX settings. When parsing fails, the
// test is marked failed with the text shown, and the defaults are returned so that the caller's
// own checks still run.
Rsm::MtxConfiguration LoadMtx(const std::string& xml) {
    buf_ifile<char> file(xml.data(), static_cast<std::uint32_t>(xml.size()));
    std::unique_ptr<xml_element> root;
    std::uint32_t line = 0, column = 0;
    EXPECT_TRUE(ParseXmlDocument(root, file, line, column)) << xml;
    return root ? Rsm::LoadMtxConfiguration(*root) : Rsm::MtxConfiguration{};
}

// Returns the error chain of a load that throws Common::Error. A load that succeeds is recorded as
// a test failure and gives an empty chain, which no expected chain in these tests equals.
std::vector<ErrorLink> MtxFailure(const std::string& xml) {
    try {
        LoadMtx(xml);
    } catch (const Common::Error& error) {
        return ConfigTest::Chain(error);
    }
    ADD_FAILURE() << "loaded: " << xml;
    return {};
}

// The root's name, its attribute and its text are all ignored, so a root with no child elements
// yields exactly the default-constructed settings checked here.
TEST(MtxConfigurationTest, EmptyRootGivesTheDefaults) {
    const Rsm::MtxConfiguration mtx = LoadMtx("<whatever name='x'>text</whatever>");
    EXPECT_EQ(mtx, Rsm::MtxConfiguration{});
    EXPECT_EQ(mtx.erase_media.timeout, 86400u);
    EXPECT_EQ(mtx.unload_media_from_drive.timeout, 3600u);
    EXPECT_EQ(mtx.unload_media_from_changer.timeout, 3600u);
    EXPECT_EQ(mtx.get_attributes_values.buffer_size, 4096u);
    EXPECT_TRUE(mtx.erase_media.immediate && mtx.erase_media.long_mode);
    EXPECT_TRUE(mtx.rewind_media.immediate && mtx.move_media.immediate);
}

// Each operation name reaches its own sub-record: give every timeout its own value.
TEST(MtxConfigurationTest, EveryOperationTakesATimeoutOfItsOwn) {
    using M = Rsm::MtxConfiguration;
    // Pairs each operation's element name with a reader for its own timeout field, so one loop can
    // both write and check every operation.
    const std::vector<std::pair<const char*, std::uint32_t (*)(const M&)>> operations = {
        {"get_element_status", [](const M& m) { return m.get_element_status.timeout; }},
        {"erase_media", [](const M& m) { return m.erase_media.timeout; }},
        {"get_device_inquiry_data", [](const M& m) { return m.get_device_inquiry_data.timeout; }},
        {"get_device_serial_number", [](const M& m) { return m.get_device_serial_number.timeout; }},
        {"load_media_to_drive", [](const M& m) { return m.load_media_to_drive.timeout; }},
        {"rewind_media", [](const M& m) { return m.rewind_media.timeout; }},
        {"test_unit_ready", [](const M& m) { return m.test_unit_ready.timeout; }},
        {"inventory", [](const M& m) { return m.inventory.timeout; }},
        {"unload_media_from_drive", [](const M& m) { return m.unload_media_from_drive.timeout; }},
        {"unload_media_from_changer", [](const M& m) { return m.unload_media_from_changer.timeout; }},
        {"get_element_assignments_page", [](const M& m) { return m.get_element_assignments_page.timeout; }},
        {"get_device_capabilities_page", [](const M& m) { return m.get_device_capabilities_page.timeout; }},
        {"get_device_capabilities_ex_page", [](const M& m) { return m.get_device_capabilities_ex_page.timeout; }},
        {"get_attributes_values", [](const M& m) { return m.get_attributes_values.timeout; }},
        {"move_media", [](const M& m) { return m.move_media.timeout; }},
        {"exchange_media", [](const M& m) { return m.exchange_media.timeout; }},
        {"get_supported_densities", [](const M& m) { return m.get_supported_densities.timeout; }},
        {"get_write_protection_info", [](const M& m) { return m.get_write_protection_info.timeout; }},
        {"get_device_type", [](const M& m) { return m.get_device_type.timeout; }},
    };
    // Pins the table at 19 entries, so an entry dropped from it fails here instead of going
    // untested.
    ASSERT_EQ(operations.size(), 19u);
    // Operation i gets timeout i + 1: get_element_status gets 1 and get_device_type gets 19. All
    // values differ, so a name that writes another operation's field shows up as a wrong number.
    std::string xml = "<ops>";
    for (std::size_t i = 0; i < operations.size(); ++i)
        xml += std::string("<") + operations[i].first + "><timeout value='" + std::to_string(i + 1) + "'/></" +
               operations[i].first + ">";
    const Rsm::MtxConfiguration mtx = LoadMtx(xml + "</ops>");
    for (std::size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(operations[i].second(mtx), i + 1) << operations[i].first;
}

// Numbers may be written in hexadecimal: all_elements takes 0x1 as true, and buffer_size takes
// 0x2000 as 8192.
TEST(MtxConfigurationTest, FlagsAndNumbersOfTheirOperations) {
    const Rsm::MtxConfiguration mtx = LoadMtx(R"(<ops>
        <get_element_status><override_curdata value="1"/><all_elements value="0x1"/>
          <disable_drive_info value="1"/></get_element_status>
        <erase_media><immediate value="0"/><method value="2"/><long_mode value=""/></erase_media>
        <unload_media_from_drive><is_load value="1"/><is_reten value="1"/></unload_media_from_drive>
        <unload_media_from_changer><is_start value="1"/><is_load value="1"/></unload_media_from_changer>
        <get_attributes_values><exclude_barcode value="1"/><exclude_serial value="1"/>
          <buffer_size value="0x2000"/></get_attributes_values>
        <move_media timeout="5"><immediate value="0"/><timeout value="600"><nested anything="1"/></timeout></move_media>
        </ops>)");
    // The element nested inside move_media's timeout and the timeout attribute on move_media
    // itself are both ignored; only the value attribute of the child timeout element counts.
    EXPECT_TRUE(mtx.get_element_status.override_curdata);
    EXPECT_TRUE(mtx.get_element_status.all_elements);
    EXPECT_TRUE(mtx.get_element_status.disable_drive_info);
    EXPECT_FALSE(mtx.erase_media.immediate);
    EXPECT_EQ(mtx.erase_media.method, 2u);
    EXPECT_FALSE(mtx.erase_media.long_mode);  // an empty value is 0, not the default
    EXPECT_TRUE(mtx.unload_media_from_drive.is_load && mtx.unload_media_from_drive.is_reten);
    EXPECT_TRUE(mtx.unload_media_from_changer.is_start && mtx.unload_media_from_changer.is_load);
    EXPECT_TRUE(mtx.get_attributes_values.exclude_barcode && mtx.get_attributes_values.exclude_serial);
    EXPECT_EQ(mtx.get_attributes_values.buffer_size, 8192u);
    EXPECT_FALSE(mtx.move_media.immediate);
    EXPECT_EQ(mtx.move_media.timeout, 600u);  // the attribute on the operation is not a setting
}

// Two rewind_media elements merge into one record. The first sets immediate to 0 and the timeout
// to 120; the second sets only the timeout, to 60. Immediate keeps 0 and the timeout ends at 60.
TEST(MtxConfigurationTest, RepeatedElementsMergeAndTheLaterValueWins) {
    const Rsm::MtxConfiguration mtx = LoadMtx(
        "<ops><rewind_media><immediate value='0'/><timeout value='120'/></rewind_media>"
        "<rewind_media><timeout value='60'/></rewind_media>"
        "<erase_media><timeout/></erase_media></ops>");
    EXPECT_FALSE(mtx.rewind_media.immediate);
    EXPECT_EQ(mtx.rewind_media.timeout, 60u);
    // A timeout element with no value attribute gives 0, not the default.
    EXPECT_EQ(mtx.erase_media.timeout, 0u);
}

// Every refused number gives the same single-link error; unknown tags name the offending element.
TEST(MtxConfigurationTest, RejectsUnknownElementsAndBadNumbers) {
    const ErrorLink badNumber{0xFFFFFFFF, "Invalid number format"};
    // immediate is valid under other operations but not under get_element_status: each operation
    // accepts only its own settings.
    EXPECT_EQ(MtxFailure("<ops><get_element_status><immediate value='1'/></get_element_status></ops>"),
              (std::vector<ErrorLink>{{0x15003EB, "Invalid XML tag 'immediate'."}}));
    // An unknown operation is refused even after a valid one.
    EXPECT_EQ(MtxFailure("<ops><move_media/><eject/></ops>"),
              (std::vector<ErrorLink>{{0x15003EB, "Invalid XML tag 'eject'."}}));
    // Element names are case-sensitive: Move_Media does not match move_media.
    EXPECT_EQ(MtxFailure("<ops><Move_Media/></ops>"),
              (std::vector<ErrorLink>{{0x15003EB, "Invalid XML tag 'Move_Media'."}}));
    // Text that is not wholly a number is refused.
    EXPECT_EQ(MtxFailure("<ops><get_attributes_values><buffer_size value='4 KB'/></get_attributes_values></ops>"),
              std::vector<ErrorLink>{badNumber});
    // A flag value of 256 is refused, while 0 and 1 are taken.
    EXPECT_EQ(MtxFailure("<ops><move_media><immediate value='256'/></move_media></ops>"),
              std::vector<ErrorLink>{badNumber});
    // 4294967301 is 2^32 + 5, one past the 32-bit range, so it is refused.
    EXPECT_EQ(MtxFailure("<ops><move_media><timeout value='4294967301'/></move_media></ops>"),
              std::vector<ErrorLink>{badNumber});
}

}  // namespace
