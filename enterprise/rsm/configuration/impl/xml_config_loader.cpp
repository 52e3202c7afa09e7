/*
 * Turns a device configuration document into a DevicesConfiguration. LoadConfiguration parses the
 * file, checks the root element name and hands the root to VordDevicesProcessor, which creates one
 * small processor per child element as the tree is walked. Library and drive processors append an
 * empty entry to the configuration before returning the processor that fills it. Every identity
 * pattern of one load passes through the single CompiledPatterns instance held by the root
 * processor. MTX settings come either inline or from a separate file parsed the same way. After
 * the walk, each library and drive must carry at least one identity attribute, or the whole load
 * fails.
 */
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "core/common/message_catalog.h"
#include "core/include/file/file.h"
#include "core/xml/xml_document.h"
#include "enterprise/rsm/common/include/convert.h"
#include "enterprise/rsm/configuration/impl/compiled_patterns.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/mtx_configuration.h"
#include "enterprise/rsm/configuration/impl/xml_tag_processor.h"
#include "enterprise/rsm/configuration/impl/config_trace.h"

namespace Rsm {

namespace {

// The root element must have this name; any other root raises an invalid-tag error naming '/' plus
// that name.
constexpr char kRootName[] = "vord_devices";

// `site` is the caller's, so that the error names the function that read the file.
std::unique_ptr<xml_element> ParseDocument(i_file& file, const Common::ErrorSite& site) {
    std::unique_ptr<xml_element> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    // ParseXmlDocument fills line and column with the failure position, so the raised error points
    // into the file. On success, root holds the whole tree and the caller owns it.
    if (!ParseXmlDocument(root, file, line, column)) throw MakeXmlParseError(site, line, column);
    return root;
}

// Accepts any text inside display_name and ignores it. Attributes are still rejected by the base
// class, and children are rejected through the default null child processor.
class DisplayNameProcessor final : public InvalidXmlProcessor {
public:
    void ProcessText(const String&) override {}
};

// read_cache_size, write_cache_size, default_block_size.
class AttributeProcessor final : public InvalidXmlProcessor {
public:
    explicit AttributeProcessor(std::uint32_t& target) : target_(target) {}
    // The base throws for any name but 'value', so the conversion below runs only for 'value'. A
    // value that ConvertNumber rejects surfaces as that call's error. Text inside the element is
    // ignored rather than checked.
    void ProcessAttribute(const std::string& name, const String& value) override {
        if (name != "value") InvalidXmlProcessor::ProcessAttribute(name, value);
        target_ = ConvertNumber<std::uint32_t>(value);
    }
    void ProcessText(const String&) override {}

private:
    std::uint32_t& target_;
};

// rewind, set_position, write_filemarks, skip_filemarks.
class AsyncOperationProcessor final : public InvalidXmlProcessor {
public:
    explicit AsyncOperationProcessor(OperationMode& target) : target_(target) {}
    // Only the exact lowercase words auto, sync and async are accepted. Any other value, or any
    // attribute but 'value', falls through to the base and raises an invalid-attribute error,
    // which leaves the target at its previous mode.
    void ProcessAttribute(const std::string& name, const String& value) override {
        if (name == "value") {
            if (value == u"auto") return void(target_ = OperationMode::Auto);
            if (value == u"sync") return void(target_ = OperationMode::Sync);
            if (value == u"async") return void(target_ = OperationMode::Async);
        }
        InvalidXmlProcessor::ProcessAttribute(name, value);
    }
    void ProcessText(const String&) override {}

private:
    OperationMode& target_;
};

// eject_before_unmount, inject_before_mount: an 8-bit number, non-zero is true.
class FlagProcessor final : public InvalidXmlProcessor {
public:
    explicit FlagProcessor(bool& target) : target_(target) {}
    // The base throws for any other name, so only 'value' reaches ConvertFlag. ProcessText is not
    // overridden here, so text inside the element must be only spaces or tabs, unlike the number
    // elements above, which ignore their text.
    void ProcessAttribute(const std::string& name, const String& value) override {
        if (name != "value") InvalidXmlProcessor::ProcessAttribute(name, value);
        target_ = ConvertFlag(value);
    }

private:
    bool& target_;
};

// Sets scan_scsi_adapters from the 'value' attribute. An empty value or exactly "0" gives false,
// and every other text gives true, so value="00" and value="no" both turn scanning on.
class ScsiConfiguration final : public InvalidXmlProcessor {
public:
    explicit ScsiConfiguration(DevicesConfiguration& configuration) : configuration_(configuration) {}
    void ProcessAttribute(const std::string& name, const String& value) override {
        if (name != "value") InvalidXmlProcessor::ProcessAttribute(name, value);
        configuration_.scan_scsi_adapters = !(value.empty() || value == u"0");
    }

private:
    DevicesConfiguration& configuration_;
};

// The settings come from the element's own children when it has any, else from
// the MTX operations file its `file` attribute names.
class MtxConfigurationLoader final : public InvalidXmlProcessor {
public:
    MtxConfigurationLoader(MtxConfiguration& target, const AppDataPathSource& appDataPath)
        : target_(target), appDataPath_(appDataPath) {}

    // When there are child elements, the element itself goes to LoadMtxConfiguration and its
    // attributes are not read here. When there are none, it takes the normal attribute pass, where
    // 'file' loads the settings and any other attribute is rejected. An element with neither
    // attributes nor children leaves target_ unchanged.
    void Process(const xml_element& element) override {
        if (element.Children.empty()) return InvalidXmlProcessor::Process(element);
        target_ = LoadMtxConfiguration(element);
    }

    void ProcessAttribute(const std::string& name, const String& value) override {
        if (name != "file") InvalidXmlProcessor::ProcessAttribute(name, value);
        RSM_CONFIGURATION_TRACE("Loading MTX configuration file '%s'.", Common::ToUtf8(value).c_str());
        // The file is opened under appDataPath_ and parsed with this function's error site, so a
        // parse failure names this loader rather than LoadConfiguration.
        std::unique_ptr<i_file> file = OpenConfigurationFile(value, appDataPath_);
        const std::unique_ptr<xml_element> root = ParseDocument(*file, COMMON_ERROR_SITE);
        // The parsed root goes straight to LoadMtxConfiguration, without the root-name check that
        // LoadConfiguration makes. The tree is released when root leaves scope at the end of this
        // call.
        target_ = LoadMtxConfiguration(*root);
    }

private:
    MtxConfiguration& target_;
    const AppDataPathSource& appDataPath_;
};

// Identity patterns shared by library and drive entries.
void StorePattern(DeviceConfiguration& entry, CompiledPatterns& compiled, const std::string& name,
                  const String& value) {
    // Maps the attribute name to its string field. Only 'serial', 'vendor', 'product' and
    // 'revision' are accepted; any other name, such as 'model', raises an invalid-attribute error
    // before any pattern is compiled.
    String* target = name == "serial"     ? &entry.serial
                     : name == "vendor"   ? &entry.vendor
                     : name == "product"  ? &entry.product
                     : name == "revision" ? &entry.revision
                                          : nullptr;
    if (!target) throw MakeInvalidAttributeError(COMMON_ERROR_SITE, name, value);
    // The pattern is validated and appended to compiledPatterns before the string field is set, so
    // a bad pattern throws with the field left as it was.
    entry.compiledPatterns.push_back(ValidateRegexPattern(name, value, compiled));
    *target = value;
}

// A slot link inside a library: which drive (by serial) sits in which slot.
class DriveSlotProcessor final : public InvalidXmlProcessor {
public:
    explicit DriveSlotProcessor(LibraryConfiguration& library) : library_(library) {}
    void ProcessAttribute(const std::string& name, const String& value) override {
        // Library attributes are processed before the library's children, so serial is already set
        // here when the library element carries one. A slot link in a library without serial fails
        // with a content error, which XmlTagProcessor::Process passes on unwrapped.
        if (library_.serial.empty())
            throw Common::Error(COMMON_ERROR_SITE, kInvalidConfigurationContent,
                                Msg::ConfigSlotLinkNeedsChangerSerial);
        // An empty value is rejected through the base for any attribute, before its name is looked
        // at.
        if (value.empty()) InvalidXmlProcessor::ProcessAttribute(name, value);
        // LibraryLoader appends this link just before creating the processor, so back() is the
        // drive element now being read. Serial and index may come in either order, and a missing
        // one keeps the value-initialized state from emplace_back.
        DriveSlotLink& link = library_.drives.back();
        if (name == "serial") {
            link.serial = value;
        } else if (name == "index") {
            link.index = ConvertNumber<std::uint32_t>(value);
        } else {
            InvalidXmlProcessor::ProcessAttribute(name, value);
        }
    }

private:
    LibraryConfiguration& library_;
};

class LibraryLoader final : public InvalidXmlProcessor {
public:
    LibraryLoader(LibraryConfiguration& library, CompiledPatterns& compiled,
                  const AppDataPathSource& appDataPath)
        : library_(library), compiled_(compiled), appDataPath_(appDataPath) {}

    // Every library attribute is an identity pattern; StorePattern rejects any other name.
    void ProcessAttribute(const std::string& name, const String& value) override {
        StorePattern(library_, compiled_, name, value);
    }

    // A drive child first appends an empty slot link, so that DriveSlotProcessor can fill
    // library_.drives.back(). An unknown child name returns null, which ProcessChildren reports as
    // an invalid tag at that child's path.
    std::unique_ptr<XmlTagProcessor> CreateChildProcessor(const xml_element& child) override {
        const std::string& name = child.Name;
        if (name == "drive") {
            library_.drives.emplace_back();
            return std::make_unique<DriveSlotProcessor>(library_);
        }
        if (name == "display_name") return std::make_unique<DisplayNameProcessor>();
        if (name == "eject_before_unmount")
            return std::make_unique<FlagProcessor>(library_.eject_before_unmount);
        if (name == "inject_before_mount")
            return std::make_unique<FlagProcessor>(library_.inject_before_mount);
        if (name == "mtx_configuration")
            return std::make_unique<MtxConfigurationLoader>(library_.mtx, appDataPath_);
        return nullptr;
    }

private:
    LibraryConfiguration& library_;
    CompiledPatterns& compiled_;
    const AppDataPathSource& appDataPath_;
};

class DriveProcessor final : public InvalidXmlProcessor {
public:
    DriveProcessor(DriveConfiguration& drive, CompiledPatterns& compiled, const AppDataPathSource& appDataPath)
        : drive_(drive), compiled_(compiled), appDataPath_(appDataPath) {}

    void ProcessAttribute(const std::string& name, const String& value) override {
        StorePattern(drive_, compiled_, name, value);
    }

    // Uses the same scheme as the library loader. Cache and block sizes are numbers, and the four
    // tape operations are auto, sync or async modes. A nested drive element is not accepted here.
    std::unique_ptr<XmlTagProcessor> CreateChildProcessor(const xml_element& child) override {
        const std::string& name = child.Name;
        if (name == "display_name") return std::make_unique<DisplayNameProcessor>();
        if (name == "read_cache_size") return std::make_unique<AttributeProcessor>(drive_.read_cache_size);
        if (name == "write_cache_size") return std::make_unique<AttributeProcessor>(drive_.write_cache_size);
        if (name == "default_block_size")
            return std::make_unique<AttributeProcessor>(drive_.default_block_size);
        if (name == "mtx_configuration")
            return std::make_unique<MtxConfigurationLoader>(drive_.mtx, appDataPath_);
        if (name == "rewind") return std::make_unique<AsyncOperationProcessor>(drive_.rewind);
        if (name == "set_position") return std::make_unique<AsyncOperationProcessor>(drive_.set_position);
        if (name == "write_filemarks")
            return std::make_unique<AsyncOperationProcessor>(drive_.write_filemarks);
        if (name == "skip_filemarks")
            return std::make_unique<AsyncOperationProcessor>(drive_.skip_filemarks);
        return nullptr;
    }

private:
    DriveConfiguration& drive_;
    CompiledPatterns& compiled_;
    const AppDataPathSource& appDataPath_;
};

class VordDevicesProcessor final : public InvalidXmlProcessor {
public:
    VordDevicesProcessor(DevicesConfiguration& configuration, const AppDataPathSource& appDataPath)
        : configuration_(configuration), appDataPath_(appDataPath) {}

    // Only a 'version' attribute equal to the text "1" passes; "1.0" or " 1" raise the version
    // error. A document without the attribute is not rejected here, because ProcessAttribute is
    // then never called.
    void ProcessAttribute(const std::string& name, const String& value) override {
        if (name != "version") InvalidXmlProcessor::ProcessAttribute(name, value);
        if (value != u"1")
            throw Common::Error(COMMON_ERROR_SITE, kInvalidConfigurationVersion,
                                "INVALID_CONFIGURATION_FILE_VERSION");
    }

    std::unique_ptr<XmlTagProcessor> CreateChildProcessor(const xml_element& child) override {
        if (child.Name == "scan_scsi_adapters") return std::make_unique<ScsiConfiguration>(configuration_);
        // Each library or drive child appends an empty entry, and the new processor keeps a
        // reference to back(). ProcessChildren finishes one child before creating the next, so
        // that reference only has to live while its own element is read.
        if (child.Name == "library") {
            configuration_.libraries.emplace_back();
            return std::make_unique<LibraryLoader>(configuration_.libraries.back(), compiled_, appDataPath_);
        }
        if (child.Name == "drive") {
            configuration_.drives.emplace_back();
            return std::make_unique<DriveProcessor>(configuration_.drives.back(), compiled_, appDataPath_);
        }
        return nullptr;
    }

private:
    DevicesConfiguration& configuration_;
    // One cache of compiled patterns serves each load and is shared by every library and drive in
    // the document. It lives only as long as this processor, which LoadConfiguration keeps for the
    // walk alone.
    CompiledPatterns compiled_ = CompiledPatterns::OfALoad();
    const AppDataPathSource& appDataPath_;
};

// True only when all four identity strings are empty; one non-empty field, such as a vendor alone,
// is enough.
bool HasNoIdentity(const DeviceConfiguration& entry) {
    return entry.serial.empty() && entry.vendor.empty() && entry.product.empty() &&
           entry.revision.empty();
}

}  // namespace

// Builds the configuration in a local and returns it only after the walk and the identity check
// pass, so a throw at any point leaves the caller with nothing. The function-try-block turns an
// allocation failure anywhere in the body into the module's out-of-memory error.
DevicesConfiguration LoadConfiguration(i_file& file, const AppDataPathSource& appDataPath) try {
    const std::unique_ptr<xml_element> root = ParseDocument(file, COMMON_ERROR_SITE);
    DevicesConfiguration configuration;
    // The root is checked before the walk, so a wrongly named document such as '/devices' fails at
    // once and no processor runs.
    if (root->Name != kRootName) throw MakeInvalidTagError(COMMON_ERROR_SITE, "/" + root->Name);
    VordDevicesProcessor(configuration, appDataPath).Process(*root);

    bool incomplete = false;
    // Every entry is checked first, and the error is then raised once for the whole document
    // rather than once per entry.
    for (const LibraryConfiguration& library : configuration.libraries) incomplete |= HasNoIdentity(library);
    for (const DriveConfiguration& drive : configuration.drives) incomplete |= HasNoIdentity(drive);
    if (incomplete)
        throw Common::Error(COMMON_ERROR_SITE, kInvalidConfigurationContent,
                            Msg::ConfigIdentityAttributesEmpty);
    return configuration;
} catch (const std::bad_alloc&) {
    throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
}

}  // namespace Rsm
