#pragma once
// Gathers the text of a message that a test raises to end itself. Copies share
// one stream, so text added through any copy is seen by all of them.
#include <concepts>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "core/common/error.h"

namespace Hcl {

class MessageBuilder {
public:
    MessageBuilder();

    // A null text adds nothing; the text added after it is still kept.
    MessageBuilder& operator<<(const char* text);
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    MessageBuilder& operator<<(T number) {
        *stream_ << +number;  // byte-sized integers in decimal, not as characters
        return *this;
    }
    MessageBuilder& operator<<(std::ostream& (*manipulator)(std::ostream&));
    // The error's text form in UTF-8.
    MessageBuilder& operator<<(const Common::Error& error);

    std::string GetText() const;

private:
    std::shared_ptr<std::stringstream> stream_;
};

}  // namespace Hcl
