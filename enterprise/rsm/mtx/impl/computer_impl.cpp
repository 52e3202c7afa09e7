// The root of the changer model: the enumerators of drives and changers, the
// creation of a device object with the operation set of its configuration
// entry, and the changer monitor, which polls every changer's elements from a
// thread of its own and reports what changed behind the program's back.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "core/linex/device_node.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/impl/helpers.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "enterprise/rsm/scsi/include/inquiry.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"
#include "enterprise/rsm/scsi/include/text_tables.h"
#include "logging/include/tracer.h"

namespace Mtx {
namespace {

constexpr Common::ErrorKind kErrorDeviceTypeMismatch = 0x1FB0002;
constexpr Common::ErrorKind kErrorInvalidEnumerator = 0x1FB0008;

// Every error site of this unit: one high word, a per-unit base plus the line.
constexpr Common::LocationCode kLocationHigh = 0x200DC025ULL << 32;
constexpr std::uint32_t kLocationBase = 0x0AF24B2F;

constexpr Common::ErrorSite Site(const char* function, std::uint32_t line) {
    return Common::ErrorSite{kLocationHigh | (kLocationBase + line), __FILE__, function, line};
}

// A pass over the changers starts one second after the previous one ended.
constexpr std::uint32_t kPollingPeriodMs = 1000;
// Element addresses are 16-bit fields of the element status command.
constexpr std::uint32_t kHighestElementAddress = 0xFFFF;

// --- Device creation ---------------------------------------------------------------

struct PreparedDevice {
    std::shared_ptr<Scsi::Device> device;
    std::shared_ptr<ConfigurableOperations> operations;
};

// Opens the device, reads its identity, builds the operation set of the entry
// the identity matches and checks the device type. The identity is read before
// the type is known, so asking for the wrong kind of device costs the identity
// commands, the lookup and the type query before it fails.
template <typename LookUpEntry>
PreparedDevice PrepareDevice(Scsi::Computer& computer, const Scsi::DeviceIdentifier& identifier,
                             LookUpEntry lookUpEntry, std::uint32_t expectedType, const Common::ErrorSite& site) {
    PreparedDevice prepared;
    prepared.device = computer.OpenDevice(identifier);
    const DeviceInfo info = ReadDeviceInfo(*prepared.device);
    prepared.operations = CreateConfigurableOperations(lookUpEntry(info).mtx);
    if (prepared.operations->GetDeviceType(*prepared.device) != expectedType)
        throw Common::Error(site, kErrorDeviceTypeMismatch, Msg::MtxDeviceTypeMismatch);
    return prepared;
}

std::shared_ptr<Drive> CreateDriveByIdentifier(const std::shared_ptr<Scsi::Computer>& computer,
                                               const Rsm::DevicesConfiguration& configuration,
                                               const Scsi::DeviceIdentifier& identifier) {
    PreparedDevice prepared = PrepareDevice(
        *computer, identifier, [&](const DeviceInfo& info) { return Rsm::LookUpDriveOnce(configuration, info); },
        Scsi::kDeviceTypeSequentialAccess, Site("CreateDriveByIdentifier", 81));
    return CreateDrive(std::move(prepared.device), std::move(prepared.operations));
}

std::shared_ptr<Changer> CreateChangerByIdentifier(const std::shared_ptr<Scsi::Computer>& computer,
                                                   const Rsm::DevicesConfiguration& configuration,
                                                   const Scsi::DeviceIdentifier& identifier) {
    PreparedDevice prepared = PrepareDevice(
        *computer, identifier,
        [&](const DeviceInfo& info) { return Rsm::LookUpLibraryOnce(configuration, info); },
        Scsi::kDeviceTypeMediumChanger, Site("CreateChangerByIdentifier", 100));
    return CreateChanger(std::move(prepared.device), std::move(prepared.operations));
}

// --- Enumerators ---------------------------------------------------------------------

// Holds its own references, so it outlives the computer that made it.
template <typename D>
class DeviceEnumeratorImpl : public Trelvan::Enumerator<std::shared_ptr<D>> {
public:
    DeviceEnumeratorImpl(std::shared_ptr<Scsi::Computer> computer,
                         std::shared_ptr<const Rsm::DevicesConfiguration> configuration,
                         std::vector<Scsi::DeviceIdentifier> identifiers)
        : computer_(std::move(computer)),
          configuration_(std::move(configuration)),
          identifiers_(std::move(identifiers)) {}

    bool IsValid() const override { return cursor_ < identifiers_.size(); }

    // A new device object on every call; a failure leaves the cursor in place
    // so that the caller can skip the device.
    std::shared_ptr<D> Value() override {
        if (!IsValid())
            throw Common::Error(Site("Value", 153), kErrorInvalidEnumerator, Msg::MtxInvalidDeviceEnumerator);
        return CreateByIdentifier(identifiers_[cursor_]);
    }

    void Next() override {
        if (IsValid()) ++cursor_;
    }

    void Reset() override { cursor_ = 0; }

protected:
    virtual std::shared_ptr<D> CreateByIdentifier(const Scsi::DeviceIdentifier& identifier) = 0;

    std::shared_ptr<Scsi::Computer> computer_;
    std::shared_ptr<const Rsm::DevicesConfiguration> configuration_;

private:
    std::vector<Scsi::DeviceIdentifier> identifiers_;
    std::size_t cursor_ = 0;
};

class DriveEnumeratorImpl final : public DeviceEnumeratorImpl<Drive> {
public:
    using DeviceEnumeratorImpl::DeviceEnumeratorImpl;

protected:
    std::shared_ptr<Drive> CreateByIdentifier(const Scsi::DeviceIdentifier& identifier) override {
        return CreateDriveByIdentifier(computer_, *configuration_, identifier);
    }
};

class ChangerEnumeratorImpl final : public DeviceEnumeratorImpl<Changer> {
public:
    using DeviceEnumeratorImpl::DeviceEnumeratorImpl;

protected:
    std::shared_ptr<Changer> CreateByIdentifier(const Scsi::DeviceIdentifier& identifier) override {
        return CreateChangerByIdentifier(computer_, *configuration_, identifier);
    }
};

// --- Monitor helpers -----------------------------------------------------------------

// Traces go to the process-wide tracer, which decides whether to write them.
void Trace(int level, const std::string& text) {
    TracerStub* tracer = GetTracer();
    tracer->Write(tracer, nullptr, level, text.c_str());
}

std::string IdentifierText(const Scsi::DeviceIdentifier& identifier) {
    return Common::ToUtf8(Scsi::DeviceIdentifierToString(identifier));
}

// Runs `step`; whatever it throws is traced at `level` and goes no further, so
// the monitor thread never ends on an exception.
template <typename Step>
void RunGuarded(int level, Step&& step) {
    try {
        step();
    } catch (const Common::Error& error) {
        Trace(level, Common::FormatErrorUtf8(error));
    } catch (const std::exception& exception) {
        Trace(level, exception.what());
    } catch (...) {
        Trace(level, "An unknown exception was caught by the changer monitor.");
    }
}

// A command failed when it came back with sense data, or without any after a
// failed transfer (a timeout, an aborted command).
bool ReportsFailure(const Scsi::Result& result) {
    const Scsi::SENSE_DATA sense = result.GetSense();
    return result.HasSense() || sense.ResponseCode() != 0 || sense.SenseKey() != 0;
}

std::string FailureText(const Scsi::Result& result) {
    const Scsi::SENSE_DATA sense = result.GetSense();
    if (sense.ResponseCode() != 0) return Scsi::DumpSenseData(sense);
    return Common::FormatErrorUtf8(result.GetError());
}

void TraceFailedRead(int level, const Scsi::Device& device, const Scsi::Result& result) {
    Trace(level, "Element status of device '" + IdentifierText(device.GetIdentifier()) + "': " + FailureText(result));
}

// Whether the two name the same device as the monitor tells changers apart.
bool SameDevice(const Scsi::DeviceIdentifier& a, const Scsi::DeviceIdentifier& b) {
    if (a.Mode != b.Mode || a.Path != b.Path) return false;
    return a.Mode == 0 || (a.PathId == b.PathId && a.TargetId == b.TargetId && a.Lun == b.Lun);
}

// The import/export element's enable flags and the descriptor's two highest
// flag bits take no part: a change in them alone is no change.
bool SameStatus(const Scsi::ElementStatus& a, const Scsi::ElementStatus& b) {
    return a.Type == b.Type && a.ElementAddress == b.ElementAddress && a.IsFull == b.IsFull &&
           a.IsException == b.IsException && a.IsMediaAccessible == b.IsMediaAccessible &&
           a.IsMediaPlacedByOperator == b.IsMediaPlacedByOperator && a.PrimaryTag == b.PrimaryTag &&
           a.AlternateTag == b.AlternateTag && a.VendorId == b.VendorId && a.ProductId == b.ProductId &&
           a.SerialNumber == b.SerialNumber && a.MediaType == b.MediaType;
}

void TrimTexts(Scsi::ElementStatus& status) {
    for (std::string* text : {&status.PrimaryTag, &status.AlternateTag, &status.VendorId, &status.ProductId,
                              &status.SerialNumber})
        *text = Common::Trim(*text);
}

// One line naming every field that differs, in a fixed order. The separators
// are part of the established trace format and stay as they are.
std::string DescribeSlotChange(const Scsi::ElementStatus& from, const Scsi::ElementStatus& to) {
    std::string line = "State of slot " + std::to_string(to.ElementAddress) + " changed: ";
    const auto field = [&line](const char* label, const std::string& before, const char* separator,
                               const std::string& after) {
        line += label;
        line += before;
        line += separator;
        line += after;
        line += "'; ";
    };
    const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    const auto number = [](std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); };
    if (from.IsFull != to.IsFull) field("  IsFull: '", flag(from.IsFull), "' ->'", flag(to.IsFull));
    if (from.Type != to.Type) field("  Type: '", number(from.Type), "' -> '", number(to.Type));
    if (from.AlternateTag != to.AlternateTag)
        field("  AlternateTag: '", Common::Trim(from.AlternateTag), "' -> '", Common::Trim(to.AlternateTag));
    if (from.PrimaryTag != to.PrimaryTag)
        field("  PrimaryTag: '", Common::Trim(from.PrimaryTag), "' -> '", Common::Trim(to.PrimaryTag));
    if (from.IsMediaPlacedByOperator != to.IsMediaPlacedByOperator)
        field("  IsMediaPlacedByOperator: '", flag(from.IsMediaPlacedByOperator), "' -> '",
              flag(to.IsMediaPlacedByOperator));
    if (from.IsException != to.IsException)
        field("  IsException: '", flag(from.IsException), "' -> '", flag(to.IsException));
    if (from.IsMediaAccessible != to.IsMediaAccessible)
        field("  IsMediaAccessible: '", flag(from.IsMediaAccessible), "' ->' ", flag(to.IsMediaAccessible));
    if (from.MediaType != to.MediaType) field("  MediaType: '", number(from.MediaType), "' -> '", number(to.MediaType));
    if (from.ProductId != to.ProductId)
        field("  ProductId: '", Common::Trim(from.ProductId), "'-> '", Common::Trim(to.ProductId));
    if (from.SerialNumber != to.SerialNumber)
        field("  SerialNumber: '", Common::Trim(from.SerialNumber), "' -> '", Common::Trim(to.SerialNumber));
    if (from.VendorId != to.VendorId)
        field("  VendorId: '", Common::Trim(from.VendorId), "' -> '", Common::Trim(to.VendorId));
    return line;
}

// The text is a message, never a format.
void LogSlotChange(const Scsi::ElementStatus& from, const Scsi::ElementStatus& to) {
    Trace(2, DescribeSlotChange(from, to));
}

// --- The computer ---------------------------------------------------------------------

class ComputerImpl final : public Computer {
public:
    ComputerImpl(std::shared_ptr<Scsi::Computer> computer,
                 std::shared_ptr<const Rsm::DevicesConfiguration> configuration)
        : computer_(std::move(computer)), configuration_(std::move(configuration)) {}

    // The monitor ends at its next look at the flag: after its current pass
    // and at most one polling period of sleep.
    ~ComputerImpl() override {
        stop_ = true;
        if (monitor_.joinable()) monitor_.join();
    }

    std::unique_ptr<Trelvan::Enumerator<std::shared_ptr<Drive>>> GetDrives() override {
        std::vector<Scsi::DeviceIdentifier> identifiers;
        computer_->EnumerateTapeDrives(identifiers);
        return std::make_unique<DriveEnumeratorImpl>(computer_, configuration_, std::move(identifiers));
    }

    std::unique_ptr<Trelvan::Enumerator<std::shared_ptr<Changer>>> GetChangers() override {
        std::vector<Scsi::DeviceIdentifier> identifiers;
        computer_->EnumerateChangers(identifiers);
        return std::make_unique<ChangerEnumeratorImpl>(computer_, configuration_, std::move(identifiers));
    }

    std::shared_ptr<Drive> GetDrive(const Scsi::DeviceIdentifier& identifier) override {
        return CreateDriveByIdentifier(computer_, *configuration_, identifier);
    }

    std::shared_ptr<Changer> GetChanger(const Scsi::DeviceIdentifier& identifier) override {
        return CreateChangerByIdentifier(computer_, *configuration_, identifier);
    }

    void MonitorChangers(DeviceChangeCallback callback) override {
        if (!callback) throw Common::Error(Site("MonitorChangers", 292), kErrorInvalidArgument, Msg::MtxInvalidArgument);
        if (monitor_.joinable()) return;
        monitor_ = std::thread(&ComputerImpl::MonitorChangersProc, this, std::move(callback));
    }

private:
    struct ChangerData {
        std::shared_ptr<ConfigurableOperations> operations;
        std::shared_ptr<Scsi::Device> device;
        // The last status the client accepted, per element address.
        std::map<unsigned int, Scsi::ElementStatus> statuses;
    };
    using ChangerMap = std::map<Scsi::DeviceIdentifier, ChangerData>;

    // The thread body. The map lives and dies with the thread.
    void MonitorChangersProc(DeviceChangeCallback callback) {
        ChangerMap changers;
        while (!stop_) {
            RunGuarded(3, [&] { UpdateChangers(changers); });
            for (auto& entry : changers)
                RunGuarded(4, [&] { ReportChanges(entry.first, entry.second, callback); });
            Linex::DeviceNode::SleepMilliseconds(kPollingPeriodMs);
        }
    }

    // Drops changers that are gone and sets up new ones. A new changer that
    // cannot be set up ends the update: those after it wait for a later pass.
    void UpdateChangers(ChangerMap& changers) {
        std::vector<Scsi::DeviceIdentifier> current;
        computer_->EnumerateChangers(current);
        std::erase_if(changers, [&](const auto& entry) {
            return std::none_of(current.begin(), current.end(),
                                [&](const Scsi::DeviceIdentifier& present) { return SameDevice(entry.first, present); });
        });
        for (const Scsi::DeviceIdentifier& identifier : current) {
            if (changers.contains(identifier)) continue;
            std::shared_ptr<Scsi::Device> device = computer_->OpenDevice(identifier);
            const DeviceInfo info = ReadDeviceInfo(*device);
            auto operations = CreateConfigurableOperations(Rsm::LookUpLibraryOnce(*configuration_, info).mtx);
            changers.emplace(identifier, ChangerData{std::move(operations), std::move(device), {}});
        }
    }

    // One changer's step of a pass: read, compare, report, and keep what the
    // client accepted.
    void ReportChanges(const Scsi::DeviceIdentifier& identifier, ChangerData& changer,
                       const DeviceChangeCallback& callback) const {
        const std::vector<Scsi::ElementStatus> read = ReadAllSlots(changer);
        if (read.empty()) {
            changer.statuses.clear();
            Trace(3, "Cannot read elements from device '" + IdentifierText(identifier) + "'");
            return;
        }
        std::vector<SlotChange> changes;
        for (const Scsi::ElementStatus& status : read) {
            const auto stored = changer.statuses.find(status.ElementAddress);
            const Scsi::ElementStatus previous = stored == changer.statuses.end() ? Scsi::ElementStatus{} : stored->second;
            if (SameStatus(previous, status)) continue;
            changes.push_back(SlotChange{previous, status});
            LogSlotChange(previous, status);
        }
        if (changes.empty() || !callback(identifier, changes)) return;
        for (const SlotChange& change : changes) changer.statuses[change.NewStatus.ElementAddress] = change.NewStatus;
    }

    // Drives, then import/export elements, then storage; the transport is not
    // read. Empty when the element address assignments cannot be read.
    std::vector<Scsi::ElementStatus> ReadAllSlots(const ChangerData& changer) const {
        Scsi::ElementAddressAssignments assignments{};
        const Scsi::Result::AutoPtr result = changer.operations->GetElementAssignmentsPage(*changer.device, assignments);
        if (ReportsFailure(*result)) {
            TraceFailedRead(2, *changer.device, *result);
            return {};
        }
        std::vector<Scsi::ElementStatus> statuses;
        AddElements(changer, assignments.DataTransferStart, assignments.NumDataTransfer, statuses);
        AddElements(changer, assignments.ImportExportStart, assignments.NumImportExport, statuses);
        AddElements(changer, assignments.StorageStart, assignments.NumStorage, statuses);
        for (Scsi::ElementStatus& status : statuses) TrimTexts(status);
        return statuses;
    }

    // Appends the elements of one address range. A range that reaches past the
    // highest element address is refused rather than wrapped onto low
    // addresses; elements a device returns outside the range (every element,
    // when the changer is configured to read all of them) are left out, so no
    // element is reported twice.
    void AddElements(const ChangerData& changer, std::uint32_t first, std::uint32_t count,
                     std::vector<Scsi::ElementStatus>& statuses) const {
        if (count == 0) return;
        if (first > kHighestElementAddress || count > kHighestElementAddress + 1 ||
            first + count - 1 > kHighestElementAddress)
            throw Common::Error(
                Site("AddElements", 392), kErrorInvalidArgument,
                Common::FormatString(GetMessageText(Msg::MtxElementRangeBeyondLimit), first, count));
        std::vector<Scsi::ElementStatus> read;
        const Scsi::Result::AutoPtr result = changer.operations->GetElementStatus(
            *changer.device, static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(count), false, true, read);
        if (ReportsFailure(*result)) {
            TraceFailedRead(4, *changer.device, *result);
            return;
        }
        for (Scsi::ElementStatus& status : read)
            if (status.ElementAddress >= first && status.ElementAddress - first < count)
                statuses.push_back(std::move(status));
    }

    std::shared_ptr<Scsi::Computer> computer_;
    // Never null. Shared read-only with the enumerators and whoever else the
    // creator gave it to: nothing changes it, and a configuration of many
    // entries held once per object could take more memory than the run has.
    const std::shared_ptr<const Rsm::DevicesConfiguration> configuration_;
    std::thread monitor_;
    std::atomic<bool> stop_{false};
};

}  // namespace

std::unique_ptr<Computer> CreateComputer(std::shared_ptr<Scsi::Computer> scsiComputer,
                                         std::shared_ptr<const Rsm::DevicesConfiguration> configuration) {
    if (!scsiComputer || !configuration)
        throw Common::Error(Site("ComputerImpl", 266), kErrorInvalidArgument, Msg::MtxInvalidArgument);
    return std::make_unique<ComputerImpl>(std::move(scsiComputer), std::move(configuration));
}

std::unique_ptr<Computer> CreateComputer(std::shared_ptr<Scsi::Computer> scsiComputer,
                                         const Rsm::DevicesConfiguration& configuration) {
    return CreateComputer(std::move(scsiComputer), std::make_shared<const Rsm::DevicesConfiguration>(configuration));
}

std::string GetDeviceDescription(const DeviceInfo& info) {
    return info.Vendor + " " + info.Product + " " + info.Revision + " (" + info.Serial + ")";
}

}  // namespace Mtx
