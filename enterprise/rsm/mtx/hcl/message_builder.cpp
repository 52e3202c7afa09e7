#include "enterprise/rsm/mtx/hcl/message_builder.h"

namespace Hcl {

MessageBuilder::MessageBuilder() : stream_(std::make_shared<std::stringstream>()) {}

MessageBuilder& MessageBuilder::operator<<(const char* text) {
    // Streaming a null pointer would fail the stream and silently drop the rest
    // of the message, which is the part that explains the failure.
    if (text) *stream_ << text;
    return *this;
}

MessageBuilder& MessageBuilder::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    manipulator(*stream_);
    return *this;
}

MessageBuilder& MessageBuilder::operator<<(const Common::Error& error) {
    *stream_ << Common::FormatErrorUtf8(error);
    return *this;
}

std::string MessageBuilder::GetText() const { return stream_->str(); }

}  // namespace Hcl
