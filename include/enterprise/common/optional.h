#pragma once
// A value-or-nothing holder whose Get on an empty holder raises the program's
// own error instead of a standard exception, so that it takes main's error
// path like every other failure.
#include <optional>
#include <utility>

#include "core/common/error.h"
#include "core/common/message_catalog.h"

inline constexpr Common::ErrorKind kOptionalValueIsNull = 0xAC0001;

template <typename T>
class Optional : public std::optional<T> {
public:
    using std::optional<T>::optional;
    using std::optional<T>::operator=;

    T& Get() {
        if (!this->has_value()) ThrowEmpty();
        return **this;
    }
    const T& Get() const {
        if (!this->has_value()) ThrowEmpty();
        return **this;
    }

private:
    [[noreturn]] static void ThrowEmpty() {
        constexpr const char* kFile = "include/enterprise/common/optional";
        constexpr std::uint32_t kLine = 185;
        throw Common::Error(Common::ErrorSite{Common::LocationBaseOf(kFile) + kLine, kFile, "Get", kLine},
                            kOptionalValueIsNull, Msg::OptionalValueIsNull);
    }
};
