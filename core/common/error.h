#pragma once
// Common::Error: the one error value of the program. An error is a chain of
// reference-counted records; the head describes the failure where it was
// reported and each record's `next` is its reason one level further down.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/message_id.h"
#include "core/common/utf16_string.h"

namespace Common {

using ErrorKind = std::uint32_t;
using LocationCode = std::uint64_t;

// Reserved kinds.
inline constexpr ErrorKind kPosixErrorKind = 0xFFF1;
inline constexpr ErrorKind kOutOfMemoryKind = 0xFFF2;
inline constexpr ErrorKind kConfigurationNumberKind = 0xFFFFFFFF;  // plain English text
inline constexpr ErrorKind kReportUploadKind = 0xFFFFFFFE;         // plain English text

struct ErrorRecord;

// The seven operations of a record kind, in this order.
struct ErrorRecordType {
    void (*Destroy)(ErrorRecord* record);
    ErrorRecord* (*Clone)(const ErrorRecord* record);
    void (*GetText)(String& out, const ErrorRecord* record);
    std::uint64_t (*GetNumberField)(const ErrorRecord* record, const char* name);
    const char* (*GetAsciiField)(const ErrorRecord* record, const char* name);
    const char16_t* (*GetWideField)(const ErrorRecord* record, const char* name);
    const char* (*GetFieldNames)(const ErrorRecord* record);
};

// The header every record starts with; type-specific fields and an inline
// text may follow in the same block of `size` bytes.
struct ErrorRecord {
    std::atomic<std::uint32_t> refcount;
    ErrorKind kind;
    ErrorRecord* next;
    const ErrorRecordType* type;
    LocationCode location;
    const char* file;
    const char* function;
    std::uint32_t line;
    std::uint32_t size;  // posix records keep the errno here instead
    // Below `size`: offset of an inline text from the record start; otherwise
    // the address of a text held elsewhere (inside the message catalog); 0: none.
    std::uintptr_t text;
};

// Where an error was raised.
struct ErrorSite {
    LocationCode location;
    const char* file;
    const char* function;
    std::uint32_t line;
};

// Each source file gets its own fixed base in the high word; the site's line
// is added to it. Paths are relative to the source root (see the build's
// -fmacro-prefix-map), so the base does not depend on where the tree lives.
consteval LocationCode LocationBaseOf(std::string_view file) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : file) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return (hash ^ (hash << 32)) & 0xFFFFFFFF00000000ULL;
}

#define COMMON_ERROR_SITE                                                                          \
    (::Common::ErrorSite{::Common::LocationBaseOf(__FILE__) + __LINE__, __FILE__, __func__,       \
                         static_cast<std::uint32_t>(__LINE__)})

class Error {
public:
    Error() noexcept : chain(nullptr) {}
    Error(const ErrorSite& site, ErrorKind kind) noexcept;
    // A null text gives a record without text. A text inside the loaded message
    // catalog is referenced in place; any other text is copied into the record.
    Error(const ErrorSite& site, ErrorKind kind, const char* asciiText) noexcept;
    Error(const ErrorSite& site, ErrorKind kind, const char16_t* text) noexcept;
    Error(const ErrorSite& site, ErrorKind kind, const String& text) noexcept;
    // The catalog text of `message` (no text while no catalog is loaded).
    Error(const ErrorSite& site, ErrorKind kind, MessageId message) noexcept;

    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    virtual ~Error();

    // Takes ownership of one reference to `head` (may be null).
    static Error Adopt(ErrorRecord* head) noexcept;

    void Assign(const Error& other) noexcept;
    // Makes `reason`'s chain the reason of this error's head, replacing any
    // earlier reason; a head shared with other errors is cloned first.
    void SetReason(const Error& reason) noexcept;

    ErrorKind Kind() const noexcept;
    bool IsEmpty() const noexcept { return chain == nullptr || chain->kind == 0; }

    ErrorRecord* chain;
};

// The process-wide shared empty error.
const Error& EmptyError() noexcept;

// Builds a posix record (kind 0xFFF1) for the errno and makes it the reason.
void AttachPosixError(Error& error, const ErrorSite& site, int errnoValue) noexcept;
// AttachPosixError with this unit's own site.
void AddPosixError(Error& error, int errnoValue) noexcept;

// The text form printed on the console, the log file and the report.
String FormatError(const Error& error);
String FormatErrorRecord(const ErrorRecord* record, bool head);
inline std::string FormatErrorUtf8(const Error& error) { return ToUtf8(FormatError(error)); }

// Drops one reference of `head`, destroying records whose count reaches zero.
void ReleaseErrorRecord(ErrorRecord* head) noexcept;
inline ErrorRecord* AddRecordReference(ErrorRecord* record) noexcept {
    if (record) record->refcount.fetch_add(1, std::memory_order_relaxed);
    return record;
}

// The static out-of-memory record; the caller takes the reference returned.
ErrorRecord* GetOutOfMemoryError() noexcept;

// "quorvex_tape_hcl_static_lx_" followed by the build number.
const char* GetModuleName() noexcept;

// Building blocks for modules that define record types of their own.
// AllocateErrorRecord returns a zeroed block of `size` bytes with refcount 1,
// or null when memory is exhausted.
ErrorRecord* AllocateErrorRecord(std::size_t size, ErrorKind kind, const ErrorRecordType* type,
                                 const ErrorSite& site) noexcept;
void DestroyErrorRecord(ErrorRecord* record);
ErrorRecord* CloneErrorRecord(const ErrorRecord* record);
void GetUtf16RecordText(String& out, const ErrorRecord* record);
std::uint64_t DefaultGetNumberField(const ErrorRecord* record, const char* name);
const char* GetModuleField(const ErrorRecord* record, const char* name);
const char16_t* DefaultGetWideField(const ErrorRecord* record, const char* name);
// Pointer to a record's text: inline (offset) or elsewhere (address); null when none.
const void* GetRecordTextPointer(const ErrorRecord* record) noexcept;
// Whether `text` lies inside the loaded message catalog, so that a record may
// reference it instead of copying it.
bool IsInActiveCatalog(const void* text) noexcept;
// The non-empty names of GetFieldNames, in order.
std::vector<std::string> GetFieldNameList(const ErrorRecord* record);

}  // namespace Common
