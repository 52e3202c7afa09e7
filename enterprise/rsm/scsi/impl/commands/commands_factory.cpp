// The process-wide command factory.
#include "enterprise/rsm/scsi/include/commands_factory.h"

#include "enterprise/rsm/scsi/impl/commands/creators.h"

namespace Scsi {
namespace {

class CommandsFactoryImpl final : public CommandsFactory {
public:
    std::unique_ptr<Command> CreateGenericCdb6Command(std::uint8_t operationCode) const override {
        return Creators::NewGenericCdb6Command(operationCode);
    }
    std::unique_ptr<Command> CreateTestUnitReadyCommand() const override {
        return Creators::NewGenericCdb6Command(kOpTestUnitReady);
    }
    std::unique_ptr<Command> CreateRewindCommand() const override { return Creators::NewGenericCdb6Command(kOpRewind); }
    std::unique_ptr<Commands::Inquiry> CreateInquiryCommand() const override { return Creators::NewInquiryCommand(); }
    std::unique_ptr<Commands::InquiryUnitSerialNumber> CreateInquiryUnitSerialNumberCommand() const override {
        return Creators::NewInquiryUnitSerialNumberCommand();
    }
};

constinit CommandsFactoryImpl factory;

}  // namespace

CommandsFactory& GetCommandsFactory() { return factory; }

}  // namespace Scsi
