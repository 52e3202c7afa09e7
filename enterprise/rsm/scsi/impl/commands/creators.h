#pragma once
// What each command family offers the factory.
#include <cstdint>
#include <memory>

#include "enterprise/rsm/scsi/include/command.h"
#include "enterprise/rsm/scsi/include/inquiry.h"

namespace Scsi::Creators {

std::unique_ptr<Command> NewGenericCdb6Command(std::uint8_t operationCode);
std::unique_ptr<Commands::Inquiry> NewInquiryCommand();
std::unique_ptr<Commands::InquiryUnitSerialNumber> NewInquiryUnitSerialNumberCommand();

}  // namespace Scsi::Creators
