#pragma once
// A tape library of the emulated world: its elements at their addresses, the
// cartridges in them, and the drives linked to its data transfer elements.
// The medium changer device is its robot; the scenario and the operator reach
// it too. A cartridge in a data transfer element lives in the drive itself
// (EmulatedDevice::InsertCartridge), so the drive and the library agree.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cartridge.h"
#include "emulated_sense.h"

namespace Emulator {

class EmulatedDevice;

// SMC element type codes.
enum class ElementType : std::uint8_t { Transport = 1, Storage = 2, ImportExport = 3, DataTransfer = 4 };

struct Element {
    ElementType type = ElementType::Storage;
    std::uint16_t address = 0;
    std::shared_ptr<Cartridge> cartridge;          // not for data transfer elements: see `drive`
    std::shared_ptr<EmulatedDevice> drive;         // data transfer elements
    std::optional<std::uint16_t> sourceAddress;    // where the cartridge came from (SVALID)
    bool accessible = true;                        // the robot can reach it (an open I/E door: no)
    bool placedByOperator = false;                 // IMPEXP: the last to put a cartridge here was the operator
    std::uint8_t acceptedKinds = 0x0F;             // bit per MediumKind the element takes
};

class Library {
public:
    struct Options {
        // A tape must be unloaded by the host before the robot may take it out
        // of a drive; otherwise the library unloads the drive itself.
        bool unloadBeforeMove = true;
        // READ ELEMENT STATUS fills the drive identification of a data
        // transfer element when DVCID asks for it; a library without it
        // ignores DVCID and reports no identifier.
        bool reportsDriveIdentifiers = true;
        // The identification leaves the drive's serial number out (vendor and
        // product only), as some libraries report drives they cannot query.
        bool reportsDriveSerials = true;
        // The robot reports every move done, but nothing moves (a gripper
        // that misses the cartridge without noticing).
        bool ignoresMoves = false;
        // A closed import/export element has to be opened by command
        // (OPEN/CLOSE IMPORT/EXPORT ELEMENT); the extended device
        // capabilities say so.
        bool opensImportExportByCommand = false;
        // An operator waits at the import/export elements: when one is
        // opened, they take out what the robot put there and close it.
        bool operatorTakesExported = false;
    };

    Library() = default;
    explicit Library(Options options) : options_(options) {}

    const Options& GetOptions() const { return options_; }
    // The changer device is the library's robot: attentions about the
    // library are raised on it.
    void SetChanger(std::weak_ptr<EmulatedDevice> changer) { changer_ = std::move(changer); }

    // Adds `count` elements of a type at consecutive addresses; drives link
    // to data transfer elements in order. Throws std::invalid_argument on an
    // address used twice.
    void AddElements(ElementType type, std::uint16_t firstAddress, std::uint16_t count,
                     std::uint8_t acceptedKinds = 0x0F);
    void LinkDrive(std::uint16_t address, std::shared_ptr<EmulatedDevice> drive);

    // In ascending address order.
    const std::vector<Element>& Elements() const { return elements_; }
    Element* Find(std::uint16_t address);
    // The first address and the number of elements of one type (for page 1Dh).
    std::pair<std::uint16_t, std::uint16_t> Range(ElementType type) const;

    std::shared_ptr<Cartridge> CartridgeIn(const Element& element) const;
    bool Full(const Element& element) const { return CartridgeIn(element) != nullptr; }
    // Puts a cartridge in an empty element when the world is set up.
    void Place(std::uint16_t address, std::shared_ptr<Cartridge> cartridge);

    // MOVE MEDIUM with its checks (SenseError on a failure, nothing changed);
    // returns the virtual milliseconds it took. `behindTheBack`: the scenario
    // moves it, so the changer reports that its medium may have changed.
    std::uint64_t Move(std::uint16_t source, std::uint16_t destination, std::uint32_t moveMs,
                       bool behindTheBack = false);
    // EXCHANGE MEDIUM: source to the first destination, whose cartridge goes
    // to the second destination.
    std::uint64_t Exchange(std::uint16_t source, std::uint16_t first, std::uint16_t second, std::uint32_t moveMs);

    // The operator opens (true) or closes an import/export element; closing
    // raises IMPORT OR EXPORT ELEMENT ACCESSED on the changer.
    void OperatorAccess(std::uint16_t address, bool open);
    // The operator puts a cartridge into (or, with null, takes one out of) an
    // import/export element.
    void OperatorExchange(std::uint16_t address, std::shared_ptr<Cartridge> cartridge);

private:
    Element& Require(std::uint16_t address, std::uint16_t cdbByte);
    void CheckTakeable(Element& element);
    std::shared_ptr<Cartridge> TakeFrom(Element& element);
    void PutInto(Element& element, std::shared_ptr<Cartridge> cartridge, std::optional<std::uint16_t> source);
    void RaiseOnChanger(SenseCode code) const;

    Options options_;
    std::vector<Element> elements_;
    std::weak_ptr<EmulatedDevice> changer_;
};

// The sense codes of MOVE MEDIUM and EXCHANGE MEDIUM failures.
inline constexpr SenseCode kInvalidElementAddress{0x05, 0x21, 0x01};
inline constexpr SenseCode kSourceElementEmpty{0x05, 0x3B, 0x0E};
inline constexpr SenseCode kDestinationElementFull{0x05, 0x3B, 0x0D};
inline constexpr SenseCode kIncompatibleMedium{0x05, 0x30, 0x00};
inline constexpr SenseCode kMediumRemovalPrevented{0x05, 0x53, 0x02};
inline constexpr SenseCode kManualIntervention{0x02, 0x04, 0x03};

}  // namespace Emulator
