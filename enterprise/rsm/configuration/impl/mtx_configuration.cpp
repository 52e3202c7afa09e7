/*
 * Reads an MTX operations document into a default MtxConfiguration, driven by the kSettings table.
 * Each row pairs an operation element name and a setting element name with a store function
 * generated from member pointers, so one template writes any field of any operation's settings.
 * LoadMtxConfiguration walks the root's children in document order, checks each operation name
 * against the table, then finds and calls the store function for each setting element. The
 * configuration is a local value, so a throw on any unknown element discards every setting stored
 * before it.
 */
#include "enterprise/rsm/configuration/impl/mtx_configuration.h"

#include <cstring>
#include <iterator>

#include "core/xml/xml_element.h"
#include "enterprise/rsm/common/include/convert.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"

namespace Rsm {

namespace {

using M = MtxConfiguration;
using StoreSetting = void (*)(MtxConfiguration&, const String& value);

// Operation selects the operation's settings member of MtxConfiguration, and Field the member
// within it. For example, StoreNumber<&M::erase_media, &EraseMediaSettings::method> with "2" sets
// configuration.erase_media.method to 2.
template <auto Operation, auto Field>
void StoreNumber(MtxConfiguration& configuration, const String& value) {
    (configuration.*Operation).*Field = ConvertNumber<std::uint32_t>(value);
}

template <auto Operation, auto Field>
void StoreFlag(MtxConfiguration& configuration, const String& value) {
    (configuration.*Operation).*Field = ConvertFlag(value);
}

// Writes the member named `timeout` directly, so rows need no separate field pointer for it,
// whatever settings type the operation uses.
template <auto Operation>
void StoreTimeout(MtxConfiguration& configuration, const String& value) {
    (configuration.*Operation).timeout = ConvertNumber<std::uint32_t>(value);
}

// One row of kSettings; `store` is a plain function pointer, so the table stays constexpr.
struct SettingEntry {
    const char* operation;
    const char* setting;
    StoreSetting store;
};

// Every setting of every operation; an operation is known when it has a row.
constexpr SettingEntry kSettings[] = {
    {"get_element_status", "override_curdata", StoreFlag<&M::get_element_status, &GetElementStatusSettings::override_curdata>},
    {"get_element_status", "all_elements", StoreFlag<&M::get_element_status, &GetElementStatusSettings::all_elements>},
    {"get_element_status", "timeout", StoreTimeout<&M::get_element_status>},
    {"get_element_status", "disable_drive_info", StoreFlag<&M::get_element_status, &GetElementStatusSettings::disable_drive_info>},
    {"erase_media", "immediate", StoreFlag<&M::erase_media, &EraseMediaSettings::immediate>},
    {"erase_media", "method", StoreNumber<&M::erase_media, &EraseMediaSettings::method>},
    {"erase_media", "long_mode", StoreFlag<&M::erase_media, &EraseMediaSettings::long_mode>},
    {"erase_media", "timeout", StoreTimeout<&M::erase_media>},
    {"get_device_inquiry_data", "timeout", StoreTimeout<&M::get_device_inquiry_data>},
    {"get_device_serial_number", "timeout", StoreTimeout<&M::get_device_serial_number>},
    {"load_media_to_drive", "timeout", StoreTimeout<&M::load_media_to_drive>},
    {"rewind_media", "immediate", StoreFlag<&M::rewind_media, &ImmediateSettings::immediate>},
    {"rewind_media", "timeout", StoreTimeout<&M::rewind_media>},
    {"test_unit_ready", "timeout", StoreTimeout<&M::test_unit_ready>},
    {"inventory", "timeout", StoreTimeout<&M::inventory>},
    {"unload_media_from_drive", "is_load", StoreFlag<&M::unload_media_from_drive, &UnloadMediaFromDriveSettings::is_load>},
    {"unload_media_from_drive", "is_reten", StoreFlag<&M::unload_media_from_drive, &UnloadMediaFromDriveSettings::is_reten>},
    {"unload_media_from_drive", "timeout", StoreTimeout<&M::unload_media_from_drive>},
    {"unload_media_from_changer", "is_start", StoreFlag<&M::unload_media_from_changer, &UnloadMediaFromChangerSettings::is_start>},
    {"unload_media_from_changer", "is_load", StoreFlag<&M::unload_media_from_changer, &UnloadMediaFromChangerSettings::is_load>},
    {"unload_media_from_changer", "timeout", StoreTimeout<&M::unload_media_from_changer>},
    {"get_element_assignments_page", "timeout", StoreTimeout<&M::get_element_assignments_page>},
    {"get_device_capabilities_page", "timeout", StoreTimeout<&M::get_device_capabilities_page>},
    {"get_device_capabilities_ex_page", "timeout", StoreTimeout<&M::get_device_capabilities_ex_page>},
    {"get_attributes_values", "exclude_barcode", StoreFlag<&M::get_attributes_values, &GetAttributesValuesSettings::exclude_barcode>},
    {"get_attributes_values", "exclude_serial", StoreFlag<&M::get_attributes_values, &GetAttributesValuesSettings::exclude_serial>},
    {"get_attributes_values", "timeout", StoreTimeout<&M::get_attributes_values>},
    {"get_attributes_values", "buffer_size", StoreNumber<&M::get_attributes_values, &GetAttributesValuesSettings::buffer_size>},
    {"move_media", "immediate", StoreFlag<&M::move_media, &ImmediateSettings::immediate>},
    {"move_media", "timeout", StoreTimeout<&M::move_media>},
    {"exchange_media", "timeout", StoreTimeout<&M::exchange_media>},
    {"get_supported_densities", "timeout", StoreTimeout<&M::get_supported_densities>},
    {"get_write_protection_info", "timeout", StoreTimeout<&M::get_write_protection_info>},
    {"get_device_type", "timeout", StoreTimeout<&M::get_device_type>},
};

// Scans every row, so an operation counts as known through any of its settings. Comparing
// std::string with const char* compares the characters.
bool IsOperation(const std::string& name) {
    for (const SettingEntry& entry : kSettings)
        if (name == entry.operation) return true;
    return false;
}

// Matches the operation and setting together, so a setting valid for another operation gives null
// here. Example: ("rewind_media", "method") finds no row.
StoreSetting FindSetting(const std::string& operation, const std::string& setting) {
    for (const SettingEntry& entry : kSettings)
        if (operation == entry.operation && setting == entry.setting) return entry.store;
    return nullptr;
}

}  // namespace

MtxConfiguration LoadMtxConfiguration(const xml_element& root) {
    MtxConfiguration configuration;
    // Later elements overwrite earlier ones, so when a setting appears twice the last value is
    // kept. An operation with no setting elements is accepted and changes nothing.
    for (const auto& operation : root.Children) {
        if (!IsOperation(operation->Name))
            throw MakeInvalidTagError(COMMON_ERROR_SITE, operation->Name);
        for (const auto& setting : operation->Children) {
            const StoreSetting store = FindSetting(operation->Name, setting->Name);
            if (!store) throw MakeInvalidTagError(COMMON_ERROR_SITE, setting->Name);
            // A setting element without a "value" attribute passes an empty String to the store
            // function.
            store(configuration, GetXmlAttribute(*setting, "value", String()));
        }
    }
    return configuration;
}

}  // namespace Rsm
