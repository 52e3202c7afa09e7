// The world around the devices in a scenario file: libraries with their
// elements and drives, cartridges and where they are, faults of the tape
// medium, and what happens behind the program's back at a virtual time.
#include <map>
#include <stdexcept>

#include "scenario_checks.h"
#include "scenario_reader.h"

namespace Emulator {
namespace {

// NamedDevice resolves the name and fails on unknown names. This function then fails unless the
// device's identity has the requested kind, quoting the name as written.
std::shared_ptr<EmulatedDevice> DeviceOfKind(Host& host, const Reader& reader, const Json::Value& value,
                                             const std::string& field, DeviceKind kind, const char* what) {
    auto device = NamedDevice(host, reader, value, field);
    if (device->Identity().kind != kind) reader.Fail(field, std::string("\"") + value.asString() + "\" is not " + what);
    return device;
}

MediumKind ParseMediumKind(const Reader& reader, const Json::Value& value, const std::string& field) {
    // Built once, on the first call. A name outside its four keys fails.
    static const std::map<std::string, MediumKind> kKinds = {{"data", MediumKind::Data},
                                                             {"cleaning", MediumKind::Cleaning},
                                                             {"worm", MediumKind::Worm},
                                                             {"diagnostic", MediumKind::Diagnostic}};
    const auto found = kKinds.find(reader.Text(value, field));
    if (found == kKinds.end()) reader.Fail(field, "expected \"data\", \"cleaning\", \"worm\" or \"diagnostic\"");
    return found->second;
}

// The medium kinds an element range takes: all unless "accepts" lists them.
std::uint8_t AcceptedKinds(const Reader& reader, const Json::Value& range, const std::string& field) {
    // Without "accepts", the range takes mask 0x0F. With it, each listed kind sets bit 1 << its
    // enumerator value, so an empty array gives 0 and the range takes no kind. A kind listed twice
    // is harmless.
    if (!range.isMember("accepts")) return 0x0F;
    const Json::Value& kinds = range["accepts"];
    if (!kinds.isArray()) reader.Fail(field + ".accepts", "expected an array");
    std::uint8_t mask = 0;
    for (Json::ArrayIndex i = 0; i < kinds.size(); ++i)
        mask |= static_cast<std::uint8_t>(
            1u << static_cast<unsigned>(ParseMediumKind(reader, kinds[i], field + ".accepts[" + std::to_string(i) + "]")));
    return mask;
}

// An absent key adds no elements of that type. first and count are read as 16-bit values.
// Library::AddElements reports a range it refuses by throwing invalid_argument, and that message
// becomes a failure under field.key.
void AddElements(const Reader& reader, Library& library, const Json::Value& library_entry, const char* key,
                 ElementType type, const std::string& field) {
    if (!library_entry.isMember(key)) return;
    const std::string at = field + "." + key;
    const Json::Value& range = library_entry[key];
    reader.CheckKeys(range, at, {"first", "count", "accepts"});
    const auto first = static_cast<std::uint16_t>(reader.Number(reader.Required(range, "first", at), at + ".first", 0xFFFF));
    const auto count = static_cast<std::uint16_t>(reader.Number(reader.Required(range, "count", at), at + ".count", 0xFFFF));
    try {
        library.AddElements(type, first, count, AcceptedKinds(reader, range, at));
    } catch (const std::invalid_argument& error) {
        reader.Fail(at, error.what());
    }
}

// Reads one library. The changer must be a medium changer that is not already the robot of a
// registered library. Option flags keep the Library::Options defaults unless given. Element ranges
// are added, and the transport check runs before any drive is linked. Drives get consecutive
// data-transfer addresses from drives.first, in array order. The library is registered under the
// changer's name only at the end, so any failure leaves the host without it.
void LoadLibrary(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field,
                     {"changer", "unloadBeforeMove", "reportsDriveIdentifiers", "reportsDriveSerials", "ignoresMoves",
                      "opensImportExportByCommand", "operatorTakesExported", "transport", "storage", "importExport",
                      "drives"});
    auto changer = DeviceOfKind(host, reader, reader.Required(entry, "changer", field), field + ".changer",
                                DeviceKind::MediumChanger, "a changer");
    // Libraries are keyed by their changer's device name.
    if (host.FindLibrary(changer->Name()))
        reader.Fail(field + ".changer", "\"" + changer->Name() + "\" is the robot of another library");
    Library::Options options;
    // Sets the option only when its key is present, so an absent flag keeps its default. A present
    // non-boolean fails.
    const auto flag = [&](const char* key, bool& option) {
        if (entry.isMember(key)) option = reader.Flag(entry[key], field + "." + key);
    };
    flag("unloadBeforeMove", options.unloadBeforeMove);
    flag("reportsDriveIdentifiers", options.reportsDriveIdentifiers);
    flag("reportsDriveSerials", options.reportsDriveSerials);
    flag("ignoresMoves", options.ignoresMoves);
    flag("opensImportExportByCommand", options.opensImportExportByCommand);
    flag("operatorTakesExported", options.operatorTakesExported);
    auto library = std::make_shared<Library>(options);
    AddElements(reader, *library, entry, "transport", ElementType::Transport, field);
    AddElements(reader, *library, entry, "storage", ElementType::Storage, field);
    AddElements(reader, *library, entry, "importExport", ElementType::ImportExport, field);
    // Checked before the drives, so a missing transport is reported even when the drive list is
    // fine.
    CheckLibrary(reader, *library, field);

    if (entry.isMember("drives")) {
        const std::string at = field + ".drives";
        const Json::Value& drives = entry["drives"];
        reader.CheckKeys(drives, at, {"first", "devices", "accepts"});
        const auto first =
            static_cast<std::uint16_t>(reader.Number(reader.Required(drives, "first", at), at + ".first", 0xFFFF));
        const Json::Value& names = reader.Required(drives, "devices", at);
        if (!names.isArray()) reader.Fail(at + ".devices", "expected an array");
        // Adds one data-transfer element per listed name; the count is the array size.
        try {
            library->AddElements(ElementType::DataTransfer, first, static_cast<std::uint16_t>(names.size()),
                                 AcceptedKinds(reader, drives, at));
        } catch (const std::invalid_argument& error) {
            reader.Fail(at, error.what());
        }
        for (Json::ArrayIndex i = 0; i < names.size(); ++i) {
            const std::string name = at + ".devices[" + std::to_string(i) + "]";
            auto drive = DeviceOfKind(host, reader, names[i], name, DeviceKind::TapeDrive, "a tape drive");
            // Scans the libraries of all registered devices. The library being built is not
            // registered yet, so duplicates within it are caught by the next loop instead.
            for (const auto& [other, known] : host.Devices())
                if (auto linked = host.FindLibrary(other))
                    for (const Element& element : linked->Elements())
                        if (element.drive == drive) reader.Fail(name, "the drive is in another library");
            for (const Element& element : library->Elements())
                if (element.drive == drive) reader.Fail(name, "the drive is listed twice");
            // A library's drive starts empty; the scenario places cartridges.
            drive->TakeCartridge();
            // Addresses follow array order: with first 500, devices[2] is linked at 502.
            library->LinkDrive(static_cast<std::uint16_t>(first + i), drive);
        }
    }
    // Moved into the host last, after every check has passed.
    host.AddLibrary(changer->Name(), std::move(library));
}

// Builds one attribute. The format is stored as 0 for binary, 1 for ascii and 2 for text. Binary
// takes hex bytes, and the two text formats take the string's bytes unchanged. Giving the other
// format's value key fails, but only after the required key was read.
MamAttribute ParseAttribute(const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field, {"id", "format", "text", "bytes", "length", "readOnly"});
    MamAttribute attribute;
    attribute.id = static_cast<std::uint16_t>(reader.Number(reader.Required(entry, "id", field), field + ".id", 0xFFFF));
    const std::string format = reader.Text(reader.Required(entry, "format", field), field + ".format");
    if (format == "binary") {
        attribute.format = 0;
        attribute.value = reader.HexBytes(reader.Required(entry, "bytes", field), field + ".bytes");
        if (entry.isMember("text")) reader.Fail(field + ".text", "a binary attribute takes \"bytes\"");
    } else if (format == "ascii" || format == "text") {
        attribute.format = format == "ascii" ? 1 : 2;
        const std::string text = reader.Text(reader.Required(entry, "text", field), field + ".text");
        attribute.value.assign(text.begin(), text.end());
        if (entry.isMember("bytes")) reader.Fail(field + ".bytes", "a text attribute takes \"text\"");
    } else {
        reader.Fail(field + ".format", "expected \"binary\", \"ascii\" or \"text\"");
    }
    if (entry.isMember("length")) {
        // ASCII attributes are blank-filled to their size, the others zero-filled.
        const std::uint32_t length = reader.Number(entry["length"], field + ".length", 0xFFFF);
        // length may only grow the value; an equal length leaves it unchanged.
        if (length < attribute.value.size()) reader.Fail(field + ".length", "shorter than the value");
        // Pads with blanks only for format 1. For example, "AB" as ascii with length 4 becomes "AB
        // ", while bytes "01" as binary with length 3 become 01 00 00.
        attribute.value.resize(length, attribute.format == 1 ? ' ' : 0);
    }
    // readOnly keeps the attribute's default when absent.
    if (entry.isMember("readOnly")) attribute.readOnly = reader.Flag(entry["readOnly"], field + ".readOnly");
    return attribute;
}

// A run is either filemarks alone or blocks with size. Mixing them fails, and a block run requires
// both of its keys.
ContentRun ParseContentRun(const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field, {"blocks", "size", "filemarks"});
    ContentRun run;
    if (entry.isMember("filemarks")) {
        if (entry.isMember("blocks") || entry.isMember("size"))
            reader.Fail(field, "either \"filemarks\" or \"blocks\" with \"size\"");
        run.kind = ContentRun::Kind::Filemarks;
        // Zero filemarks passes here; CheckContents only bounds the totals.
        run.count = reader.Number(entry["filemarks"], field + ".filemarks", 0xFFFFFFFF);
        return run;
    }
    run.count = reader.Number(reader.Required(entry, "blocks", field), field + ".blocks", 0xFFFFFFFF);
    // A block holds 1 to 0xFFFFFF bytes; the read caps the top and the next line refuses zero.
    run.blockBytes = reader.Number(reader.Required(entry, "size", field), field + ".size", 0xFFFFFF);
    if (run.blockBytes == 0) reader.Fail(field + ".size", "a block holds at least one byte");
    return run;
}

// Places a new cartridge either directly into a drive that belongs to no library, or into a
// non-transport element of a library named by its changer.
void PlaceCartridge(Host& host, const Reader& reader, const Json::Value& at, const std::string& field,
                    std::shared_ptr<Cartridge> cartridge) {
    reader.CheckKeys(at, field, {"library", "element", "drive"});
    if (at.isMember("drive")) {
        if (at.isMember("library") || at.isMember("element"))
            reader.Fail(field, "either \"drive\" or \"library\" with \"element\"");
        auto drive = DeviceOfKind(host, reader, at["drive"], field + ".drive", DeviceKind::TapeDrive, "a tape drive");
        // A drive linked to any library must be loaded through its element, so it is refused here.
        for (const auto& [name, device] : host.Devices())
            if (auto library = host.FindLibrary(name))
                for (const Element& element : library->Elements())
                    if (element.drive == drive)
                        reader.Fail(field + ".drive", "a library's drive is loaded through its element");
        // Empties the drive first, so the insert always goes into an empty drive.
        drive->TakeCartridge();
        drive->InsertCartridge(std::move(cartridge));
        // Loaded before the world started: ready, nothing to report.
        drive->State().becomingReadyUntilMs = 0;
        // Together with the zeroed ready time, clearing the queue makes the drive look as if it
        // was loaded before the world started.
        drive->State().unitAttentions.clear();
        return;
    }
    const std::string name = reader.Text(reader.Required(at, "library", field), field + ".library");
    auto library = host.FindLibrary(name);
    // The library is looked up by its changer's device name.
    if (!library) reader.Fail(field + ".library", "no library with the changer \"" + name + "\"");
    const auto address =
        static_cast<std::uint16_t>(reader.Number(reader.Required(at, "element", field), field + ".element", 0xFFFF));
    const Element* element = library->Find(address);
    // Find returns null for an unknown address. A transport element cannot take a placed cartridge
    // either, so both cases fail with one message.
    if (!element || element->type == ElementType::Transport)
        reader.Fail(field + ".element", "no storage, import/export or drive element " + std::to_string(address));
    // A full element fails rather than displacing the cartridge it holds.
    if (library->Full(*element)) reader.Fail(field + ".element", "element " + std::to_string(address) + " is full");
    library->Place(address, std::move(cartridge));
}

// Reads one cartridge. Optional properties keep the Cartridge defaults when absent, attribute ids
// must be distinct, and the contents are checked against the capacity only after every run is
// parsed. The cartridge is registered with the host before it is placed.
void LoadCartridge(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field,
                     {"barcode", "kind", "mediumType", "writeProtected", "capacity", "density", "mam", "attributes",
                      "contents", "store", "at"});
    auto cartridge = std::make_shared<Cartridge>();
    if (entry.isMember("barcode")) {
        cartridge->barcode = reader.Text(entry["barcode"], field + ".barcode");
        CheckBarcode(reader, cartridge->barcode, field + ".barcode");
        // Only non-empty barcodes must be unique, so several cartridges may have none.
        if (!cartridge->barcode.empty() && host.FindCartridge(cartridge->barcode))
            reader.Fail(field + ".barcode", "\"" + cartridge->barcode + "\" is on another cartridge");
    }
    if (entry.isMember("kind")) cartridge->kind = ParseMediumKind(reader, entry["kind"], field + ".kind");
    if (entry.isMember("writeProtected"))
        cartridge->writeProtected = reader.Flag(entry["writeProtected"], field + ".writeProtected");
    // The reported medium type is limited to 0 to 7.
    if (entry.isMember("mediumType"))
        cartridge->reportedMediumType =
            static_cast<std::uint8_t>(reader.Number(entry["mediumType"], field + ".mediumType", 7));
    if (entry.isMember("mam")) cartridge->hasMam = reader.Flag(entry["mam"], field + ".mam");
    // Any 64-bit capacity is accepted. A value of 0 leaves the default capacity in force, as
    // CheckContents reads it.
    if (entry.isMember("capacity"))
        cartridge->capacityBytes = reader.Number64(entry["capacity"], field + ".capacity", ~std::uint64_t{0});
    if (entry.isMember("density")) {
        // Read with a limit of 255 so that the byte cast below keeps the whole code, then checked
        // against the drives' densities.
        const std::uint32_t density = reader.Number(entry["density"], field + ".density", 255);
        CheckDensity(reader, density, field + ".density");
        cartridge->densityCode = static_cast<std::uint8_t>(density);
    }
    // The lambda ignores the host and reader it is handed and uses the captured ones. at is
    // "attributes[i]", so field names read like "cartridges[0].attributes[1].id".
    LoadList(host, reader, entry, "attributes",
             [&](Host&, const Reader&, const Json::Value& value, const std::string& at) {
                 MamAttribute attribute = ParseAttribute(reader, value, field + "." + at);
                 // Each id is compared with those already kept, so the second occurrence of an id
                 // fails.
                 for (const MamAttribute& known : cartridge->attributes)
                     if (known.id == attribute.id) reader.Fail(field + "." + at + ".id", "attribute given twice");
                 cartridge->attributes.push_back(std::move(attribute));
             });
    LoadList(host, reader, entry, "contents", [&](Host&, const Reader&, const Json::Value& value, const std::string& at) {
        cartridge->contents.push_back(ParseContentRun(reader, value, field + "." + at));
    });
    // Runs after the whole contents list, so the totals cover every run. With no contents, the
    // check passes.
    CheckContents(reader, *cartridge, field + ".contents");
    if (entry.isMember("store")) {
        const std::string store = reader.Text(entry["store"], field + ".store");
        // When the key is absent, the cartridge keeps its default store. Only "memory" sets
        // storeInMemory.
        if (store != "file" && store != "memory") reader.Fail(field + ".store", "expected \"file\" or \"memory\"");
        cartridge->storeInMemory = store == "memory";
    }
    host.AddCartridge(cartridge);
    // Without "at", the cartridge is registered but sits in no element or drive; an operator
    // insert event can still find it by its barcode.
    if (entry.isMember("at")) PlaceCartridge(host, reader, entry["at"], field + ".at", cartridge);
}

// Attaches a fault at a block number to a tape drive. times keeps its default when absent, and
// byte may be given only for a changedData fault.
void LoadTapeFault(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field, {"device", "kind", "block", "times", "byte"});
    auto drive = DeviceOfKind(host, reader, reader.Required(entry, "device", field), field + ".device",
                              DeviceKind::TapeDrive, "a tape drive");
    static const std::map<std::string, TapeFault::Kind> kKinds = {{"mediumError", TapeFault::Kind::MediumError},
                                                                  {"earlyWarning", TapeFault::Kind::EarlyWarning},
                                                                  {"changedData", TapeFault::Kind::ChangedData}};
    // Looks the kind up in a map built once; an unknown kind fails.
    const auto kind = kKinds.find(reader.Text(reader.Required(entry, "kind", field), field + ".kind"));
    if (kind == kKinds.end())
        reader.Fail(field + ".kind", "expected \"mediumError\", \"earlyWarning\" or \"changedData\"");
    TapeFault fault;
    fault.kind = kind->second;
    fault.block = reader.Number64(reader.Required(entry, "block", field), field + ".block", ~std::uint64_t{0});
    if (entry.isMember("times")) fault.times = reader.Number(entry["times"], field + ".times", 0xFFFFFFFF);
    if (entry.isMember("byte")) {
        if (fault.kind != TapeFault::Kind::ChangedData) reader.Fail(field + ".byte", "only a changedData fault has a byte");
        // byte must be a JSON integer that fits a signed 64-bit value. Unlike the other numbers it
        // may be negative, and it is not read through Number.
        if (!entry["byte"].isInt64()) reader.Fail(field + ".byte", "expected an integer");
        fault.byte = entry["byte"].asInt64();
    }
    drive->AddTapeFault(fault);
}

// Resolves the barcode at load time, so the cartridge must already be registered when the event is
// read.
std::shared_ptr<Cartridge> CartridgeWithBarcode(Host& host, const Reader& reader, const Json::Value& value,
                                                const std::string& field) {
    const std::string barcode = reader.Text(value, field);
    if (auto cartridge = host.FindCartridge(barcode)) return cartridge;
    reader.Fail(field, "no cartridge with the barcode \"" + barcode + "\"");
}

// Something that happens behind the program's back. A move the world no
// longer allows when its time comes (its source emptied meanwhile) does not
// happen, as a robot's would fail.
void LoadEvent(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    // atMs is a virtual time on the host clock; any 64-bit value is accepted.
    reader.CheckKeys(entry, field, {"atMs", "library", "move", "operator"});
    const std::uint64_t atMs =
        reader.Number64(reader.Required(entry, "atMs", field), field + ".atMs", ~std::uint64_t{0});
    const std::string name = reader.Text(reader.Required(entry, "library", field), field + ".library");
    const auto library = host.FindLibrary(name);
    if (!library) reader.Fail(field + ".library", "no library with the changer \"" + name + "\"");
    // Element addresses are checked against the library as loaded, not as it will be when the
    // event fires.
    const auto address = [&](const Json::Value& object, const char* key, const std::string& at) {
        const auto number = static_cast<std::uint16_t>(reader.Number(reader.Required(object, key, at), at + "." + key, 0xFFFF));
        if (!library->Find(number)) reader.Fail(at + "." + key, "no element " + std::to_string(number));
        return number;
    };
    // Equal membership means both keys or neither, so exactly one of them must be present.
    if (entry.isMember("move") == entry.isMember("operator")) reader.Fail(field, "expected one of \"move\" or \"operator\"");
    if (entry.isMember("move")) {
        const std::string at = field + ".move";
        reader.CheckKeys(entry["move"], at, {"from", "to"});
        const std::uint16_t from = address(entry["move"], "from", at);
        const std::uint16_t to = address(entry["move"], "to", at);
        // The move runs when the clock reaches atMs. A SenseError thrown by Move is caught and
        // dropped, so a move that fails at its time has no effect.
        host.Clock().Schedule(atMs, [library, from, to] {
            try {
                library->Move(from, to, 0, true);
            } catch (const SenseError&) {
            }
        });
        return;
    }
    const std::string at = field + ".operator";
    const Json::Value& action = entry["operator"];
    reader.CheckKeys(action, at, {"element", "action", "barcode"});
    const std::uint16_t element = address(action, "element", at);
    // Find cannot return null here, because address has already refused unknown elements.
    if (library->Find(element)->type != ElementType::ImportExport)
        reader.Fail(at + ".element", "the operator reaches import/export elements only");
    const std::string verb = reader.Text(reader.Required(action, "action", at), at + ".action");
    // open and close schedule operator access to the element, passing true for open.
    if (verb == "open" || verb == "close") {
        const bool open = verb == "open";
        host.Clock().Schedule(atMs, [library, element, open] { library->OperatorAccess(element, open); });
    } else if (verb == "insert") {
        auto cartridge = CartridgeWithBarcode(host, reader, reader.Required(action, "barcode", at), at + ".barcode");
        // The cartridge is held by its shared pointer until the event fires. If the element is
        // full at that time, the insert is skipped.
        host.Clock().Schedule(atMs, [library, element, cartridge] {
            if (!library->Full(*library->Find(element))) library->OperatorExchange(element, cartridge);
        });
    } else if (verb == "remove") {
        // Removal is an exchange with a null cartridge.
        host.Clock().Schedule(atMs, [library, element] { library->OperatorExchange(element, nullptr); });
    } else {
        reader.Fail(at + ".action", "expected \"open\", \"close\", \"insert\" or \"remove\"");
    }
}

}  // namespace

// Each public loader reads one optional top-level array, here "libraries", and loads its entries
// in order.
void LoadLibraries(Host& host, const Reader& reader, const Json::Value& root) {
    LoadList(host, reader, root, "libraries", LoadLibrary);
}

// Cartridges placed into a library element need that library registered first, since
// PlaceCartridge looks it up by changer name.
void LoadCartridges(Host& host, const Reader& reader, const Json::Value& root) {
    LoadList(host, reader, root, "cartridges", LoadCartridge);
}

// Each fault entry must name a registered tape drive.
void LoadTapeFaults(Host& host, const Reader& reader, const Json::Value& root) {
    LoadList(host, reader, root, "tapeFaults", LoadTapeFault);
}

// Events resolve libraries, element addresses and insert barcodes when they are read, so they need
// the libraries and cartridges loaded before them.
void LoadEvents(Host& host, const Reader& reader, const Json::Value& root) {
    LoadList(host, reader, root, "events", LoadEvent);
}

}  // namespace Emulator
