// READ ELEMENT STATUS as the changer model sends it, and the decorators that
// bend the request for changers that misbehave with parts of it.
#include "enterprise/rsm/mtx/configuration/impl/get_element_status.h"

#include <utility>

#include "core/common/message_ids.h"
#include "enterprise/rsm/mtx/configuration/include/operation_with_timeout.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"

namespace Mtx {
namespace {

// The base operation at the bottom of every decorator chain and the only one that sends commands
// to the device.
class GetElementStatusOperationSimple final : public GetElementStatusOperation, private OperationWithTimeout {
public:
    explicit GetElementStatusOperationSimple(std::uint32_t timeoutSeconds) : OperationWithTimeout(timeoutSeconds) {}

    Scsi::Result::AutoPtr GetElementStatus(Scsi::Device& device, std::uint16_t startingAddress,
                                           std::uint16_t numberOfElements, bool dvcId, bool curData,
                                           std::vector<Scsi::ElementStatus>& elements) override {
        // Built with allocation length 0; the probe below sets the real length before the read is
        // sent.
        auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0);
        command->SetStartingElementAddress(startingAddress);
        command->SetNumberOfElements(numberOfElements);
        command->SetDvcId(dvcId);
        command->SetCurData(curData);
        // The probe sizes the reply to what the device announces.
        Scsi::Result::AutoPtr result = command->AdjustAllocationLength(device, GetTimeout());
        // A failed probe ends the call before READ ELEMENT STATUS is sent, and elements are left
        // untouched.
        if (result->HasSense()) return result;
        result = command->Execute(device, GetTimeout());
        if (result->HasSense()) return result;
        // Elements are replaced only after both the probe and the read have succeeded.
        elements = command->GetElementStatus();
        return result;
    }
};

// Each decorator names itself and a fixed line of its own when it refuses to
// be built, so its location code stays put as this unit is edited.
constexpr Common::ErrorSite DecoratorSite(const char* decorator, std::uint32_t line) {
    // The location code is the unit's base plus the given line, so decorators given different
    // lines get different codes.
    return Common::ErrorSite{Common::LocationBaseOf(__FILE__) + line, __FILE__, decorator, line};
}

// Holds the wrapped operation; refuses to be built over nothing.
class Decorator : public GetElementStatusOperation {
protected:
    // Throws when wrapped is empty, so every built decorator has a target and Wrapped can
    // dereference it without a check.
    Decorator(std::shared_ptr<GetElementStatusOperation> wrapped, const Common::ErrorSite& site)
        : wrapped_(std::move(wrapped)) {
        if (!wrapped_) throw Common::Error(site, kErrorInvalidArgument, Msg::MtxInvalidArgument);
    }

    GetElementStatusOperation& Wrapped() { return *wrapped_; }

private:
    std::shared_ptr<GetElementStatusOperation> wrapped_;
};

// Forwards every argument except curData, which it always sends as false whatever the caller
// asked.
class GetElementStatusOperationWithOverrideCurdata final : public Decorator {
public:
    explicit GetElementStatusOperationWithOverrideCurdata(std::shared_ptr<GetElementStatusOperation> wrapped)
        : Decorator(std::move(wrapped), DecoratorSite("GetElementStatusOperationWithOverrideCurdata", 74)) {}

    Scsi::Result::AutoPtr GetElementStatus(Scsi::Device& device, std::uint16_t startingAddress,
                                           std::uint16_t numberOfElements, bool dvcId, bool,
                                           std::vector<Scsi::ElementStatus>& elements) override {
        return Wrapped().GetElementStatus(device, startingAddress, numberOfElements, dvcId, false, elements);
    }
};

// Always sends dvcId as false and keeps the caller's other arguments.
class GetElementStatusOperationWithDisabledDriveInfo final : public Decorator {
public:
    explicit GetElementStatusOperationWithDisabledDriveInfo(std::shared_ptr<GetElementStatusOperation> wrapped)
        : Decorator(std::move(wrapped), DecoratorSite("GetElementStatusOperationWithDisabledDriveInfo", 101)) {}

    Scsi::Result::AutoPtr GetElementStatus(Scsi::Device& device, std::uint16_t startingAddress,
                                           std::uint16_t numberOfElements, bool, bool curData,
                                           std::vector<Scsi::ElementStatus>& elements) override {
        return Wrapped().GetElementStatus(device, startingAddress, numberOfElements, false, curData, elements);
    }
};

// Ignores the caller's range and asks from address 0 for 0xFFFF elements, the largest count 16
// bits can hold.
class GetElementStatusOperationWithAllElements final : public Decorator {
public:
    explicit GetElementStatusOperationWithAllElements(std::shared_ptr<GetElementStatusOperation> wrapped)
        : Decorator(std::move(wrapped), DecoratorSite("GetElementStatusOperationWithAllElements", 128)) {}

    Scsi::Result::AutoPtr GetElementStatus(Scsi::Device& device, std::uint16_t, std::uint16_t, bool dvcId,
                                           bool curData, std::vector<Scsi::ElementStatus>& elements) override {
        return Wrapped().GetElementStatus(device, 0, 0xFFFF, dvcId, curData, elements);
    }
};

}  // namespace

// Lets callers stack decorators in their own order; the empty-pointer check runs in the Decorator
// constructor.
std::shared_ptr<GetElementStatusOperation> WithOverrideCurdata(std::shared_ptr<GetElementStatusOperation> wrapped) {
    return std::make_shared<GetElementStatusOperationWithOverrideCurdata>(std::move(wrapped));
}

std::shared_ptr<GetElementStatusOperation> WithDisabledDriveInfo(std::shared_ptr<GetElementStatusOperation> wrapped) {
    return std::make_shared<GetElementStatusOperationWithDisabledDriveInfo>(std::move(wrapped));
}

std::shared_ptr<GetElementStatusOperation> WithAllElements(std::shared_ptr<GetElementStatusOperation> wrapped) {
    return std::make_shared<GetElementStatusOperationWithAllElements>(std::move(wrapped));
}

// With all three flags on, a call with (10, 5, dvcId true, curData true) reaches the simple
// operation as (0, 0xFFFF, false, false). all_elements rewrites the range, disable_drive_info then
// clears dvcId, and override_curdata clears curData.
std::shared_ptr<GetElementStatusOperation> CreateGetElementStatusOperation(
    const Rsm::GetElementStatusSettings& settings) {
    std::shared_ptr<GetElementStatusOperation> operation =
        std::make_shared<GetElementStatusOperationSimple>(settings.timeout);
    // Each step wraps the chain built so far. Because the decorators overwrite separate arguments,
    // the final request does not depend on the order in which they are stacked.
    if (settings.override_curdata) operation = WithOverrideCurdata(std::move(operation));
    if (settings.disable_drive_info) operation = WithDisabledDriveInfo(std::move(operation));
    if (settings.all_elements) operation = WithAllElements(std::move(operation));
    return operation;
}

}  // namespace Mtx
