/*
 * Models a tape library's elements and the robot moves between them. Elements live in one vector
 * kept sorted by address, so Find and the clash check can use binary search. A data transfer
 * element holds no cartridge of its own: its linked drive's medium does, and CartridgeIn, TakeFrom
 * and PutInto all go through the drive. Move and Exchange check each request in a fixed order,
 * fail with a SenseError that names the CDB byte at fault, and return the time taken. Operator
 * actions and behind-the-back moves raise unit attentions on the changer.
 */
#include "library.h"

#include <algorithm>
#include <stdexcept>

#include "emulated_device.h"

namespace Emulator {
namespace {

// These are the CDB bytes that hold the source, destination and second destination addresses, used
// for field pointers.
constexpr std::uint16_t kSourceByte = 4;
constexpr std::uint16_t kDestinationByte = 6;
constexpr std::uint16_t kSecondDestinationByte = 8;

// A field pointer is produced only when a CDB byte is given.
[[noreturn]] void Fail(SenseCode code, std::optional<std::uint16_t> cdbByte = std::nullopt) {
    std::optional<FieldPointer> field;
    if (cdbByte) field = FieldPointer{true, *cdbByte, std::nullopt};
    throw SenseError(code, field);
}

}  // namespace

void Library::AddElements(ElementType type, std::uint16_t firstAddress, std::uint16_t count,
                          std::uint8_t acceptedKinds) {
    // Example: a first address of 65530 with count 6 ends at 65535 and passes; count 7 would need
    // 65536 and throws.
    if (std::uint32_t{firstAddress} + count > 0x10000) throw std::invalid_argument("element address above 65535");
    // The elements are kept sorted: the first one at or above the range tells
    // whether the range takes an address already used.
    const auto clash = std::lower_bound(elements_.begin(), elements_.end(), firstAddress,
                                        [](const Element& element, std::uint16_t at) { return element.address < at; });
    // Elements below firstAddress cannot overlap the range, so only the first element at or above
    // it needs checking; an empty range never clashes.
    if (count != 0 && clash != elements_.end() && std::uint32_t{clash->address} < std::uint32_t{firstAddress} + count)
        throw std::invalid_argument("element address " + std::to_string(clash->address) + " used twice");
    elements_.reserve(elements_.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto address = static_cast<std::uint32_t>(firstAddress) + i;
        Element element;
        element.type = type;
        element.address = static_cast<std::uint16_t>(address);
        element.acceptedKinds = acceptedKinds;
        // The operator fills the import/export elements first.
        element.placedByOperator = type == ElementType::ImportExport;
        elements_.push_back(element);
    }
    // This restores the sorted order that Find and the clash check rely on.
    std::sort(elements_.begin(), elements_.end(),
              [](const Element& a, const Element& b) { return a.address < b.address; });
}

void Library::LinkDrive(std::uint16_t address, std::shared_ptr<EmulatedDevice> drive) {
    Element* element = Find(address);
    if (!element || element->type != ElementType::DataTransfer)
        throw std::invalid_argument("no data transfer element at " + std::to_string(address));
    element->drive = std::move(drive);
}

Element* Library::Find(std::uint16_t address) {
    const auto found = std::lower_bound(elements_.begin(), elements_.end(), address,
                                        [](const Element& element, std::uint16_t at) { return element.address < at; });
    // The result is null both when no element exists past the address and when lower_bound stopped
    // on a higher address.
    return found == elements_.end() || found->address != address ? nullptr : &*found;
}

std::pair<std::uint16_t, std::uint16_t> Library::Range(ElementType type) const {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    for (const Element& element : elements_) {
        if (element.type != type) continue;
        // Because elements are sorted, first is the lowest address of that type; a type with no
        // elements gives {0, 0}.
        if (count++ == 0) first = element.address;
    }
    return {first, count};
}

std::shared_ptr<Cartridge> Library::CartridgeIn(const Element& element) const {
    if (element.type == ElementType::DataTransfer)
        return element.drive ? element.drive->State().medium.cartridge : nullptr;
    return element.cartridge;
}

void Library::Place(std::uint16_t address, std::shared_ptr<Cartridge> cartridge) {
    Element* element = Find(address);
    if (!element) throw std::invalid_argument("no element at " + std::to_string(address));
    if (Full(*element)) throw std::invalid_argument("element " + std::to_string(address) + " is full");
    // This is setup-time placement, so failures throw invalid_argument rather than sense. PutInto
    // clears placedByOperator, which is why the import/export flag is set after it.
    PutInto(*element, std::move(cartridge), std::nullopt);
    // What waits in an import/export element when the world starts, an operator put there.
    if (element->type == ElementType::ImportExport) element->placedByOperator = true;
    if (element->drive) {
        // Loaded before the world started: ready, nothing to report.
        element->drive->State().becomingReadyUntilMs = 0;
        element->drive->State().unitAttentions.clear();
    }
}

Element& Library::Require(std::uint16_t address, std::uint16_t cdbByte) {
    Element* element = Find(address);
    // A transport element cannot be named as a source or destination; the field pointer marks the
    // CDB byte that held the address.
    if (!element || element->type == ElementType::Transport) Fail(kInvalidElementAddress, cdbByte);
    return *element;
}

void Library::CheckTakeable(Element& element) {
    // The checks run in this order: an inaccessible element first, then a drive that prevents
    // removal, then a threaded tape when the library requires unloading before a move.
    if (!element.accessible) Fail(kManualIntervention);
    if (element.type != ElementType::DataTransfer || !element.drive) return;
    const UnitState& drive = element.drive->State();
    if (drive.preventRemoval) Fail(kMediumRemovalPrevented);
    if (drive.medium.threaded && options_.unloadBeforeMove) Fail(kMediumRemovalPrevented);
}

std::shared_ptr<Cartridge> Library::TakeFrom(Element& element) {
    if (element.type == ElementType::DataTransfer) return element.drive ? element.drive->TakeCartridge() : nullptr;
    return std::move(element.cartridge);
}

void Library::PutInto(Element& element, std::shared_ptr<Cartridge> cartridge, std::optional<std::uint16_t> source) {
    element.sourceAddress = source;
    if (element.type == ElementType::DataTransfer) {
        if (element.drive) element.drive->InsertCartridge(std::move(cartridge));
        return;
    }
    element.cartridge = std::move(cartridge);
    element.placedByOperator = false;
}

std::uint64_t Library::Move(std::uint16_t source, std::uint16_t destination, std::uint32_t moveMs,
                            bool behindTheBack) {
    // The checks run in this order, so when a request has several faults, the sense of the
    // earliest one is reported.
    Element& from = Require(source, kSourceByte);
    Element& to = Require(destination, kDestinationByte);
    const auto cartridge = CartridgeIn(from);
    if (!cartridge) Fail(kSourceElementEmpty);
    if (source != destination && Full(to)) Fail(kDestinationElementFull);
    // acceptedKinds is a bit mask indexed by cartridge kind; for example, kind 2 needs bit 0x04.
    if (!(to.acceptedKinds & (1u << static_cast<unsigned>(cartridge->kind)))) Fail(kIncompatibleMedium);
    if (!to.accessible) Fail(kManualIntervention);
    CheckTakeable(from);
    // A move onto its own element skips the full check, passes every other check, costs moveMs and
    // moves nothing.
    if (source == destination) return moveMs;
    // A library that ignores moves accepts and times them but leaves the cartridge where it was,
    // unless the move happens behind the back.
    if (options_.ignoresMoves && !behindTheBack) return moveMs;

    std::uint64_t takenMs = moveMs;
    if (from.drive && from.drive->State().medium.threaded) {
        // The library unloads the drive itself before it takes the tape.
        from.drive->State().medium.threaded = false;
        takenMs += from.drive->DurationMs(Operation::Unload);
    }
    // The source recorded is the last storage element the cartridge left.
    const std::optional<std::uint16_t> home =
        from.type == ElementType::Storage ? std::optional<std::uint16_t>(source) : from.sourceAddress;
    from.sourceAddress.reset();
    PutInto(to, TakeFrom(from), home);
    // Only a behind-the-back move raises a unit attention on the changer.
    if (behindTheBack) RaiseOnChanger(kNotReadyToReadyChange);
    return takenMs;
}

std::uint64_t Library::Exchange(std::uint16_t source, std::uint16_t first, std::uint16_t second,
                                std::uint32_t moveMs) {
    // The source cartridge goes to first, and first's cartridge goes to second; second may be the
    // source itself, since the source is being emptied.
    Element& from = Require(source, kSourceByte);
    Element& middle = Require(first, kDestinationByte);
    Element& to = Require(second, kSecondDestinationByte);
    const auto moving = CartridgeIn(from);
    const auto displaced = CartridgeIn(middle);
    if (!moving || !displaced) Fail(kSourceElementEmpty);
    if (second != source && Full(to)) Fail(kDestinationElementFull);
    if (!(middle.acceptedKinds & (1u << static_cast<unsigned>(moving->kind))) ||
        !(to.acceptedKinds & (1u << static_cast<unsigned>(displaced->kind))))
        Fail(kIncompatibleMedium);
    if (!middle.accessible || !to.accessible) Fail(kManualIntervention);
    CheckTakeable(from);
    CheckTakeable(middle);

    // The cost is two robot trips, plus an unload for each threaded drive at source or first.
    std::uint64_t takenMs = 2ull * moveMs;
    for (Element* element : {&from, &middle})
        if (element->drive && element->drive->State().medium.threaded) {
            element->drive->State().medium.threaded = false;
            takenMs += element->drive->DurationMs(Operation::Unload);
        }
    const auto homeOf = [](const Element& element, std::uint16_t address) {
        return element.type == ElementType::Storage ? std::optional<std::uint16_t>(address) : element.sourceAddress;
    };
    const auto movingHome = homeOf(from, source);
    const auto displacedHome = homeOf(middle, first);
    // Both cartridges are taken before either is put, so when second equals source, the displaced
    // cartridge lands in the emptied source.
    auto first_cartridge = TakeFrom(from);
    auto second_cartridge = TakeFrom(middle);
    // Source addresses are reset before PutInto records the new ones, so a swap keeps the home
    // just set.
    from.sourceAddress.reset();
    middle.sourceAddress.reset();
    PutInto(to, std::move(second_cartridge), displacedHome);
    PutInto(middle, std::move(first_cartridge), movingHome);
    return takenMs;
}

void Library::OperatorAccess(std::uint16_t address, bool open) {
    Element* element = Find(address);
    if (!element || element->type != ElementType::ImportExport)
        throw std::invalid_argument("no import/export element at " + std::to_string(address));
    // accessible being false means open, so wasOpen tells whether the element was open before this
    // call.
    const bool wasOpen = !element->accessible;
    // With operatorTakesExported, opening removes a cartridge the library exported, leaves the
    // element closed and raises the attention at once.
    if (open && options_.operatorTakesExported) {
        // The operator takes the exported cartridge and closes the element at once.
        if (element->cartridge && !element->placedByOperator) {
            element->cartridge.reset();
            element->sourceAddress.reset();
            element->placedByOperator = true;
        }
        element->accessible = true;
        RaiseOnChanger(kImportExportElementAccessed);
        return;
    }
    element->accessible = !open;
    // Otherwise, only closing an element that was open raises the attention; opening, or closing a
    // closed one, raises none.
    if (wasOpen && !open) RaiseOnChanger(kImportExportElementAccessed);
}

void Library::OperatorExchange(std::uint16_t address, std::shared_ptr<Cartridge> cartridge) {
    Element* element = Find(address);
    if (!element || element->type != ElementType::ImportExport)
        throw std::invalid_argument("no import/export element at " + std::to_string(address));
    // This replaces whatever the element held, whether it is open or closed, and forgets its
    // source.
    element->cartridge = std::move(cartridge);
    element->placedByOperator = true;
    element->sourceAddress.reset();
    RaiseOnChanger(kImportExportElementAccessed);
}

void Library::RaiseOnChanger(SenseCode code) const {
    // Nothing is raised when no changer is linked or the linked changer is gone.
    if (auto changer = changer_.lock()) changer->RaiseUnitAttention(code);
}

}  // namespace Emulator
