// The configured operations of a changer (move, exchange, inventory, unload
// through an import/export element, mode pages) and of any device's identity.
#include "enterprise/rsm/mtx/configuration/impl/changer_operations.h"

#include "core/common/text_helpers.h"
#include "enterprise/rsm/mtx/configuration/include/operation_with_timeout.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"

namespace Mtx {
namespace {

// Move takes ImmediateSettings where the other changer operations take TimeoutSettings, but only
// its timeout is read here.
class MoveMediaOperationConfigurable final : public MoveMediaOperation, private OperationWithTimeout {
public:
    explicit MoveMediaOperationConfigurable(const Rsm::ImmediateSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    // Each call gets a new MOVE MEDIUM command from the factory, sets both element addresses and
    // runs it with the configured timeout. The result is returned unread, so checking sense data
    // is left to the caller.
    Scsi::Result::AutoPtr MoveMedia(Scsi::Device& device, std::uint16_t source, std::uint16_t destination) override {
        auto command = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
        command->SetSourceElementAddress(source);
        command->SetDestinationElementAddress(destination);
        return command->Execute(device, GetTimeout());
    }
};

class ExchangeMediaOperationConfigurable final : public ExchangeMediaOperation, private OperationWithTimeout {
public:
    explicit ExchangeMediaOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    // The interface passes the second destination before the first. Each value goes to the setter
    // of the same name, so callers must keep the positional order straight.
    Scsi::Result::AutoPtr ExchangeMedia(Scsi::Device& device, std::uint16_t source, std::uint16_t secondDestination,
                                        std::uint16_t firstDestination) override {
        auto command = Scsi::GetCommandsFactory().CreateExchangeMediaCommand();
        command->SetSourceElementAddress(source);
        command->SetSecondDestinationElementAddress(secondDestination);
        command->SetFirstDestinationElementAddress(firstDestination);
        return command->Execute(device, GetTimeout());
    }
};

// Inventory runs INITIALIZE ELEMENT STATUS once per call with the configured timeout.
class InventoryOperationConfigurable final : public InventoryOperation, private OperationWithTimeout {
public:
    explicit InventoryOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    // noBarCode is handed to the command as is; the result is returned unread.
    Scsi::Result::AutoPtr Inventory(Scsi::Device& device, bool noBarCode) override {
        auto command = Scsi::GetCommandsFactory().CreateInitializeElementStatusCommand();
        command->SetNoBarCode(noBarCode);
        return command->Execute(device, GetTimeout());
    }
};

class UnloadMediaFromChangerOperationConfigurable final : public UnloadMediaFromChangerOperation,
                                                          private OperationWithTimeout {
public:
    // The start and load flags are copied from the settings at construction, so every unload
    // through this object sends the same bits.
    explicit UnloadMediaFromChangerOperationConfigurable(const Rsm::UnloadMediaFromChangerSettings& settings)
        : OperationWithTimeout(settings.timeout), isStart_(settings.is_start), isLoad_(settings.is_load) {}

    Scsi::Result::AutoPtr UnloadMediaFromChanger(Scsi::Device& device, std::uint16_t elementAddress) override {
        auto command = Scsi::GetCommandsFactory().CreateStartStopOnSmcCommand();
        command->SetElementAddress(elementAddress);
        // The booleans become the single-bit values 1 or 0 that the command takes. With is_start
        // true and is_load false, the command is sent with start 1 and load/eject 0.
        command->SetStart(isStart_ ? 1 : 0);
        command->SetLoadEject(isLoad_ ? 1 : 0);
        return command->Execute(device, GetTimeout());
    }

private:
    bool isStart_;
    bool isLoad_;
};

// A record read by one command of a factory creator; the decoded record lands in the
// caller's record only when the device answered without sense data.
template <typename Interface, typename Record, auto Create, auto Decode>
class RecordReadOperation : public Interface, private OperationWithTimeout {
public:
    explicit RecordReadOperation(const Rsm::TimeoutSettings& settings) : OperationWithTimeout(settings.timeout) {}

protected:
    // Create points to a factory member that returns a command, and Decode points to a member of
    // that command. Both are fixed per subclass as template arguments, so every page reader below
    // shares this one path.
    Scsi::Result::AutoPtr ReadPage(Scsi::Device& device, Record& record) {
        auto command = (Scsi::GetCommandsFactory().*Create)();
        Scsi::Result::AutoPtr result = command->Execute(device, GetTimeout());
        if (!result->HasSense()) record = ((*command).*Decode)();
        return result;
    }
};

// Reads the device capabilities mode page. The subclass only forwards to ReadPage, and its
// template arguments pick the command and the decoder.
class GetDeviceCapabilitiesPageOperationConfigurable final
    : public RecordReadOperation<GetDeviceCapabilitiesPageOperation, Scsi::DeviceCapabilities,
                               &Scsi::CommandsFactory::CreateModeSenseDeviceCapabilitiesCommand,
                               &Scsi::Commands::ModeSenseDeviceCapabilities::GetDeviceCapabilities> {
public:
    using RecordReadOperation::RecordReadOperation;
    Scsi::Result::AutoPtr GetDeviceCapabilitiesPage(Scsi::Device& device,
                                                    Scsi::DeviceCapabilities& capabilities) override {
        return ReadPage(device, capabilities);
    }
};

// Reads the extended device capabilities page through the same path, with its own command and
// decoder.
class GetDeviceCapabilitiesExPageOperationConfigurable final
    : public RecordReadOperation<GetDeviceCapabilitiesExPageOperation, Scsi::DeviceCapabilitiesEx,
                               &Scsi::CommandsFactory::CreateModeSenseDeviceCapabilitiesExCommand,
                               &Scsi::Commands::ModeSenseDeviceCapabilitiesEx::GetDeviceCapabilitiesEx> {
public:
    using RecordReadOperation::RecordReadOperation;
    Scsi::Result::AutoPtr GetDeviceCapabilitiesExPage(Scsi::Device& device,
                                                      Scsi::DeviceCapabilitiesEx& capabilities) override {
        return ReadPage(device, capabilities);
    }
};

// Reads the element address assignment page, which holds the element ranges of a changer.
class GetElementAssignmentsPageOperationConfigurable final
    : public RecordReadOperation<GetElementAssignmentsPageOperation, Scsi::ElementAddressAssignments,
                               &Scsi::CommandsFactory::CreateModeSenseElementAssignmentsCommand,
                               &Scsi::Commands::ModeSenseElementAssignments::GetElementAssignments> {
public:
    using RecordReadOperation::RecordReadOperation;
    Scsi::Result::AutoPtr GetElementAssignmentsPage(Scsi::Device& device,
                                                    Scsi::ElementAddressAssignments& assignments) override {
        return ReadPage(device, assignments);
    }
};

// Returns the full INQUIRY record, while GetDeviceTypeOperationConfigurable below issues the same
// command and keeps only the device type.
class GetDeviceInquiryDataOperationConfigurable final
    : public RecordReadOperation<GetDeviceInquiryDataOperation, Scsi::InquiryData,
                               &Scsi::CommandsFactory::CreateInquiryCommand, &Scsi::Commands::Inquiry::GetInquiryData> {
public:
    using RecordReadOperation::RecordReadOperation;
    Scsi::Result::AutoPtr GetDeviceInquiryData(Scsi::Device& device, Scsi::InquiryData& data) override {
        return ReadPage(device, data);
    }
};

class GetDeviceSerialNumberOperationConfigurable final : public GetDeviceSerialNumberOperation,
                                                         private OperationWithTimeout {
public:
    explicit GetDeviceSerialNumberOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    Scsi::Result::AutoPtr GetDeviceSerialNumber(Scsi::Device& device, std::string& serialNumber) override {
        auto command = Scsi::GetCommandsFactory().CreateInquiryUnitSerialNumberCommand();
        Scsi::Result::AutoPtr result = command->Execute(device, GetTimeout());
        // The device serial number from the unit serial number command is trimmed with
        // Common::Trim before it is stored. With sense data, serialNumber keeps its previous
        // content.
        if (!result->HasSense()) serialNumber = Common::Trim(command->GetSerialNumber().DeviceSerialNumber);
        return result;
    }
};

class GetDeviceTypeOperationConfigurable final : public GetDeviceTypeOperation, private OperationWithTimeout {
public:
    explicit GetDeviceTypeOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    // A failed INQUIRY gives a type no device has, so no caller mistakes the
    // device for a drive or a changer.
    std::uint32_t GetDeviceType(Scsi::Device& device) override {
        auto command = Scsi::GetCommandsFactory().CreateInquiryCommand();
        // The result object is checked here and then dropped, so the caller sees only the type
        // value.
        if (command->Execute(device, GetTimeout())->HasSense()) return Scsi::kNoDeviceType;
        return command->GetInquiryData().DeviceType;
    }
};

}  // namespace

// Each factory builds a new operation per call and hands shared ownership to the caller; nothing
// is cached between calls.
std::shared_ptr<MoveMediaOperation> CreateMoveMediaOperation(const Rsm::ImmediateSettings& settings) {
    return std::make_shared<MoveMediaOperationConfigurable>(settings);
}

std::shared_ptr<ExchangeMediaOperation> CreateExchangeMediaOperation(const Rsm::TimeoutSettings& settings) {
    return std::make_shared<ExchangeMediaOperationConfigurable>(settings);
}

std::shared_ptr<InventoryOperation> CreateInventoryOperation(const Rsm::TimeoutSettings& settings) {
    return std::make_shared<InventoryOperationConfigurable>(settings);
}

// Among these factories, this is the only one that reads more than the timeout from its settings.
std::shared_ptr<UnloadMediaFromChangerOperation> CreateUnloadMediaFromChangerOperation(
    const Rsm::UnloadMediaFromChangerSettings& settings) {
    return std::make_shared<UnloadMediaFromChangerOperationConfigurable>(settings);
}

std::shared_ptr<GetDeviceCapabilitiesPageOperation> CreateGetDeviceCapabilitiesPageOperation(
    const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetDeviceCapabilitiesPageOperationConfigurable>(settings);
}

std::shared_ptr<GetDeviceCapabilitiesExPageOperation> CreateGetDeviceCapabilitiesExPageOperation(
    const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetDeviceCapabilitiesExPageOperationConfigurable>(settings);
}

std::shared_ptr<GetElementAssignmentsPageOperation> CreateGetElementAssignmentsPageOperation(
    const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetElementAssignmentsPageOperationConfigurable>(settings);
}

std::shared_ptr<GetDeviceInquiryDataOperation> CreateGetDeviceInquiryDataOperation(
    const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetDeviceInquiryDataOperationConfigurable>(settings);
}

std::shared_ptr<GetDeviceSerialNumberOperation> CreateGetDeviceSerialNumberOperation(
    const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetDeviceSerialNumberOperationConfigurable>(settings);
}

std::shared_ptr<GetDeviceTypeOperation> CreateGetDeviceTypeOperation(const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetDeviceTypeOperationConfigurable>(settings);
}

}  // namespace Mtx
