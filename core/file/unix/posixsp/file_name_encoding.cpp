#include "core/file/unix/posixsp/file_name_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/mutex.h"

namespace {

constexpr char16_t kFirstEscapeUnit = 0xF880;
constexpr char16_t kLastEscapeUnit = 0xF8FF;

bool IsEscapeUnit(char16_t unit) { return unit >= kFirstEscapeUnit && unit <= kLastEscapeUnit; }

// One converter for the locale's encoding serves every name of the process. It is
// opened on the first conversion that needs it and never closed; the mutex
// guards the opening and every use, because a converter keeps state.
Mutex NameConverterMutex;
std::atomic<UConverter*> NameConverter{nullptr};

void U_CALLCONV NativeToUnicodeCallback(const void*, UConverterToUnicodeArgs* args,
                                        const char* codeUnits, int32_t length,
                                        UConverterCallbackReason reason, UErrorCode* status) {
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    for (int32_t i = 0; i < length && U_SUCCESS(*status); ++i) {
        const auto byte = static_cast<unsigned char>(codeUnits[i]);
        const UChar unit = byte < 0x80 ? byte : static_cast<UChar>(0xF800 | byte);
        ucnv_cbToUWriteUChars(args, &unit, 1, 0, status);
    }
}

// Only an escape unit that the encoding cannot represent is written back as its
// byte; every other failure stands and fails the conversion.
void U_CALLCONV UnicodeToNativeCallback(const void*, UConverterFromUnicodeArgs* args,
                                        const UChar*, int32_t, UChar32 codePoint,
                                        UConverterCallbackReason reason, UErrorCode* status) {
    if (reason != UCNV_UNASSIGNED || codePoint < kFirstEscapeUnit || codePoint > kLastEscapeUnit) {
        return;
    }
    *status = U_ZERO_ERROR;
    const char byte = static_cast<char>(codePoint & 0xFF);
    ucnv_cbFromUWriteBytes(args, &byte, 1, 0, status);
}

// Without a converter no file can be named at all, so there is no way on.
UConverter* OpenNameConverter() {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(nullptr, &status);
    if (U_SUCCESS(status)) {
        ucnv_setFromUCallBack(converter, UnicodeToNativeCallback, nullptr, nullptr, nullptr,
                              &status);
    }
    if (U_SUCCESS(status)) {
        ucnv_setToUCallBack(converter, NativeToUnicodeCallback, nullptr, nullptr, nullptr,
                            &status);
    }
    if (U_FAILURE(status)) std::abort();
    return converter;
}

// Call with NameConverterMutex held.
UConverter* GetNameConverter() {
    UConverter* converter = NameConverter.load(std::memory_order_acquire);
    if (converter == nullptr) {
        converter = OpenNameConverter();
        NameConverter.store(converter, std::memory_order_release);
    }
    return converter;
}

bool ConvertRunToNative(UConverter* converter, const char16_t* units, std::size_t count,
                        std::string& out) {
    if (count > static_cast<std::size_t>(INT32_MAX)) return false;
    const icu::UnicodeString run(false, units, static_cast<int32_t>(count));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = run.extract(nullptr, 0, converter, status);
    if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
        return false;
    }
    if (length < 0 || length == INT32_MAX) return false;
    const auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    run.extract(buffer.get(), length + 1, converter, status);
    if (U_FAILURE(status)) return false;
    out.append(buffer.get());
    return true;
}

}  // namespace

std::string ToNativeName(const char16_t* name) {
    std::string native;
    if (name == nullptr || name[0] == 0) return native;
    const std::size_t count = std::char_traits<char16_t>::length(name);

    // Plain ASCII names (and escapes) need no converter; the program's own file
    // names are such, so they never open one.
    if (NameConverter.load(std::memory_order_acquire) == nullptr) {
        bool plain = true;
        for (std::size_t i = 0; i < count && plain; ++i) {
            plain = name[i] < 0x80 || IsEscapeUnit(name[i]);
        }
        if (plain) {
            native.reserve(count);
            for (std::size_t i = 0; i < count; ++i) native.push_back(static_cast<char>(name[i]));
            return native;
        }
    }

    MutexLock lock(NameConverterMutex);
    UConverter* converter = GetNameConverter();
    std::size_t runStart = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        if (i < count && !IsEscapeUnit(name[i])) continue;
        if (i > runStart && !ConvertRunToNative(converter, name + runStart, i - runStart, native)) {
            return std::string();
        }
        if (i < count) native.push_back(static_cast<char>(name[i] & 0xFF));
        runStart = i + 1;
    }
    return native;
}

String FromNativeName(const char* name) {
    if (name == nullptr || name[0] == 0) return String();
    MutexLock lock(NameConverterMutex);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text(name, -1, GetNameConverter(), status);
    if (U_FAILURE(status)) return String();
    return String(text.getBuffer(), static_cast<std::size_t>(text.length()));
}
