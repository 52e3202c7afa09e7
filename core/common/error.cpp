/*
 * Builds and formats errors as chains of reference-counted records. Each record is one malloc'd
 * block: a header, then any text copied behind it, plus a type table of functions that destroy,
 * clone, read its text and read its fields. An Error holds one reference to the head record, and
 * each record owns one reference to its next record, the reason. A shared head is cloned before
 * its reason changes, so other Errors keep theirs. Failed allocations fall back to one static
 * out-of-memory record. FormatError writes the head and each reason as lines joined by a "| "
 * margin.
 */
#include "core/common/error.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/common/message_catalog.h"
#include "core/common/shown_text.h"

namespace Common {

namespace {

// Records with text are larger than this; the text then starts at this offset.
constexpr std::size_t kHeaderSize = sizeof(ErrorRecord);

// Returned for the "$module" field by every record type defined here.
const char kModuleName[] = "quorvex_tape_hcl_static_lx_" QUORVEX_BUILD_NUMBER;

void GetNoText(String& out, const ErrorRecord*) { out.clear(); }

void GetAsciiText(String& out, const ErrorRecord* record) {
    out.clear();
    const auto* text = static_cast<const unsigned char*>(GetRecordTextPointer(record));
    if (!text) return;
    // Each byte becomes one UTF-16 unit.
    for (; *text; ++text) out.push_back(*text);
}

const char* ModuleFieldNames(const ErrorRecord*) { return "$module"; }

// Posix records have a fixed size: `size` holds the errno.
ErrorRecord* ClonePosixRecord(const ErrorRecord* record) {
    // Only the header is copied, because in these records `size` holds the errno rather than the
    // block length that CloneErrorRecord would copy.
    void* block = std::malloc(kHeaderSize);
    if (!block) return nullptr;
    std::memcpy(block, static_cast<const void*>(record), kHeaderSize);
    auto* copy = static_cast<ErrorRecord*>(block);
    // The copy starts unshared and without a reason; the caller links its next.
    new (&copy->refcount) std::atomic<std::uint32_t>(1);
    copy->next = nullptr;
    return copy;
}

void GetPosixText(String& out, const ErrorRecord* record) {
    out.clear();
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = strerror_r(static_cast<int>(record->size), buffer, sizeof buffer);
    if (!text) return;
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

std::uint64_t PosixNumberField(const ErrorRecord* record, const char* name) {
    // Only the "code" field has a value: the errno.
    return name && std::strcmp(name, "code") == 0 ? record->size : 0;
}

const char* PosixFieldNames(const ErrorRecord*) { return "code,$module"; }

const ErrorRecordType kNoTextType = {DestroyErrorRecord, CloneErrorRecord,   GetNoText,       DefaultGetNumberField,
                                     GetModuleField,     DefaultGetWideField, ModuleFieldNames};
const ErrorRecordType kAsciiTextType = {DestroyErrorRecord, CloneErrorRecord,    GetAsciiText,    DefaultGetNumberField,
                                        GetModuleField,     DefaultGetWideField, ModuleFieldNames};
const ErrorRecordType kUtf16TextType = {DestroyErrorRecord, CloneErrorRecord,    GetUtf16RecordText, DefaultGetNumberField,
                                        GetModuleField,     DefaultGetWideField, ModuleFieldNames};
const ErrorRecordType kPosixType = {DestroyErrorRecord, ClonePosixRecord,    GetPosixText,   PosixNumberField,
                                    GetModuleField,     DefaultGetWideField, PosixFieldNames};

// Its starting count of 1 is a reference no one releases, so balanced releases never bring it to
// zero and this static block is never destroyed.
ErrorRecord g_outOfMemory = {{1}, kOutOfMemoryKind, nullptr, &kNoTextType, 0, nullptr, nullptr, 0,
                             static_cast<std::uint32_t>(kHeaderSize), 0};

const Error g_emptyError;

// One record: the header and, unless the text lies in the catalog, the text
// with its terminator copied behind it.
ErrorRecord* BuildTextRecord(const ErrorSite& site, ErrorKind kind, const ErrorRecordType* type, const void* text,
                             std::size_t textBytes) {
    // A catalog text is only pointed at; any other text is copied so that the record does not
    // depend on the caller's buffer.
    bool inCatalog = IsInActiveCatalog(text);
    std::size_t size = kHeaderSize + (inCatalog ? 0 : textBytes);
    ErrorRecord* record = AllocateErrorRecord(size, kind, type, site);
    if (!record) return nullptr;
    if (inCatalog) {
        record->text = reinterpret_cast<std::uintptr_t>(text);
    } else {
        std::memcpy(reinterpret_cast<unsigned char*>(record) + kHeaderSize, text, textBytes);
        // An offset below `size` marks inline text; GetRecordTextPointer tells it apart from a
        // catalog address this way.
        record->text = kHeaderSize;
    }
    return record;
}

// A failed allocation still yields a non-empty error, never one that reads as success.
ErrorRecord* OrOutOfMemory(ErrorRecord* record) { return record ? record : GetOutOfMemoryError(); }

// Makes `reason` (one reference owned by the caller) the reason of `error`'s head.
void AttachReason(Error& error, ErrorRecord* reason) noexcept {
    ErrorRecord* head = error.chain;
    if (!head) {
        error.chain = reason;
        return;
    }
    // When this is the sole owner, the reason is replaced in place and the old reason chain loses
    // this record's reference.
    if (head->refcount.load(std::memory_order_acquire) == 1) {
        ErrorRecord* old = head->next;
        head->next = reason;
        ReleaseErrorRecord(old);
        return;
    }
    // When the head is shared, a clone takes the new reason and replaces the head here, so other
    // Errors sharing it keep the old reason. If cloning fails, the new reason is dropped and the
    // error is left unchanged.
    ErrorRecord* clone = head->type->Clone(head);
    if (!clone) {
        ReleaseErrorRecord(reason);
        return;
    }
    clone->next = reason;
    error.chain = clone;
    ReleaseErrorRecord(head);
}

void AppendAscii(String& out, const char* text) {
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

void AppendCatalogText(String& out, MessageId id) {
    if (const char16_t* text = GetMessageText(id)) out += text;
}

void AppendNumber(String& out, const char* format, unsigned long long value) {
    char buffer[32];
    // Callers pass "0x%llx" or "%llu", which match the unsigned long long value.
    std::snprintf(buffer, sizeof buffer, format, value);
    AppendAscii(out, buffer);
}

// Starts a continuation line "| <label>: ".
void AppendLabelLine(String& out, MessageId label) {
    out += u"\n| ";
    AppendCatalogText(out, label);
    out += u": ";
}

// Continuation lines of a multi-line value keep the "| " margin.
void AppendIndented(String& out, std::u16string_view text) {
    for (char16_t unit : text) {
        if (unit == u'\n')
            out += u"\n| ";
        else
            out.push_back(unit);
    }
}

}  // namespace

ErrorRecord* AllocateErrorRecord(std::size_t size, ErrorKind kind, const ErrorRecordType* type,
                                 const ErrorSite& site) noexcept {
    // The size must cover the header and fit the 32-bit size field.
    if (size < kHeaderSize || size > 0xFFFFFFFFu) return nullptr;
    // calloc zeroes the block; the atomic count is then constructed in place.
    void* block = std::calloc(1, size);
    if (!block) return nullptr;
    auto* record = static_cast<ErrorRecord*>(block);
    new (&record->refcount) std::atomic<std::uint32_t>(1);
    record->kind = kind;
    record->next = nullptr;
    record->type = type;
    record->location = site.location;
    record->file = site.file;
    record->function = site.function;
    record->line = site.line;
    record->size = static_cast<std::uint32_t>(size);
    record->text = 0;
    return record;
}

void DestroyErrorRecord(ErrorRecord* record) { std::free(record); }

// The whole block is copied, inline text included, so a text offset stays valid in the copy.
ErrorRecord* CloneErrorRecord(const ErrorRecord* record) {
    void* block = std::malloc(record->size);
    if (!block) return nullptr;
    std::memcpy(block, static_cast<const void*>(record), record->size);
    auto* copy = static_cast<ErrorRecord*>(block);
    new (&copy->refcount) std::atomic<std::uint32_t>(1);
    copy->next = nullptr;
    return copy;
}

bool IsInActiveCatalog(const void* text) noexcept {
    const unsigned char* catalog = GetActiveCatalog();
    if (!catalog) return false;
    auto address = reinterpret_cast<std::uintptr_t>(text);
    auto start = reinterpret_cast<std::uintptr_t>(catalog);
    return address >= start && address < start + GetActiveCatalogSize();
}

std::vector<std::string> GetFieldNameList(const ErrorRecord* record) {
    std::vector<std::string> names;
    const char* list = record->type->GetFieldNames(record);
    if (!list) return names;
    // "code,$module" gives {"code", "$module"}; empty names from doubled commas are skipped.
    for (const char* cursor = list;;) {
        const char* comma = std::strchr(cursor, ',');
        std::size_t length = comma ? static_cast<std::size_t>(comma - cursor) : std::strlen(cursor);
        if (length) names.emplace_back(cursor, length);
        if (!comma) return names;
        cursor = comma + 1;
    }
}

const void* GetRecordTextPointer(const ErrorRecord* record) noexcept {
    if (record->text == 0) return nullptr;
    // Values below the record's size are offsets into the block; larger ones are addresses of
    // catalog text.
    if (record->text < record->size) return reinterpret_cast<const unsigned char*>(record) + record->text;
    return reinterpret_cast<const void*>(record->text);
}

void GetUtf16RecordText(String& out, const ErrorRecord* record) {
    out.clear();
    if (const auto* text = static_cast<const char16_t*>(GetRecordTextPointer(record))) out = text;
}

std::uint64_t DefaultGetNumberField(const ErrorRecord*, const char*) { return 0; }

const char* GetModuleField(const ErrorRecord*, const char* name) {
    return name && std::strcmp(name, "$module") == 0 ? kModuleName : nullptr;
}

const char16_t* DefaultGetWideField(const ErrorRecord*, const char*) { return nullptr; }

const char* GetModuleName() noexcept { return kModuleName; }

ErrorRecord* GetOutOfMemoryError() noexcept { return AddRecordReference(&g_outOfMemory); }

void ReleaseErrorRecord(ErrorRecord* record) noexcept {
    while (record) {
        // A record that is still referenced elsewhere keeps its successors alive, so the walk
        // stops there; each destroyed record hands its reference to next on to the loop.
        if (record->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        ErrorRecord* next = record->next;
        record->type->Destroy(record);
        record = next;
    }
}

Error::Error(const ErrorSite& site, ErrorKind kind) noexcept : chain(nullptr) {
    // Kind 0 builds the empty error, which formats as success.
    if (kind == 0) return;
    chain = OrOutOfMemory(AllocateErrorRecord(kHeaderSize, kind, &kNoTextType, site));
}

Error::Error(const ErrorSite& site, ErrorKind kind, const char* asciiText) noexcept : chain(nullptr) {
    if (kind == 0) return;
    if (!asciiText) {
        chain = OrOutOfMemory(AllocateErrorRecord(kHeaderSize, kind, &kNoTextType, site));
        return;
    }
    // The length counts the terminator, so the terminator is copied with the text.
    chain = OrOutOfMemory(BuildTextRecord(site, kind, &kAsciiTextType, asciiText, std::strlen(asciiText) + 1));
}

Error::Error(const ErrorSite& site, ErrorKind kind, const char16_t* text) noexcept : chain(nullptr) {
    if (kind == 0) return;
    if (!text) {
        chain = OrOutOfMemory(AllocateErrorRecord(kHeaderSize, kind, &kNoTextType, site));
        return;
    }
    std::size_t units = std::char_traits<char16_t>::length(text);
    chain = OrOutOfMemory(BuildTextRecord(site, kind, &kUtf16TextType, text, (units + 1) * sizeof(char16_t)));
}

Error::Error(const ErrorSite& site, ErrorKind kind, const String& text) noexcept : Error(site, kind, text.c_str()) {}

Error::Error(const ErrorSite& site, ErrorKind kind, MessageId message) noexcept
    : Error(site, kind, GetMessageText(message)) {}

Error::Error(const Error& other) noexcept : chain(AddRecordReference(other.chain)) {}

Error::Error(Error&& other) noexcept : chain(other.chain) { other.chain = nullptr; }

Error& Error::operator=(const Error& other) noexcept {
    Assign(other);
    return *this;
}

Error& Error::operator=(Error&& other) noexcept {
    // The old chain is released only after this object holds the new one, and a self-move changes
    // nothing.
    if (this != &other) {
        ErrorRecord* old = chain;
        chain = other.chain;
        other.chain = nullptr;
        ReleaseErrorRecord(old);
    }
    return *this;
}

Error::~Error() { ReleaseErrorRecord(chain); }

// Takes over the caller's reference to `head` without adding one.
Error Error::Adopt(ErrorRecord* head) noexcept {
    Error error;
    error.chain = head;
    return error;
}

void Error::Assign(const Error& other) noexcept {
    // Adding the new reference before releasing the old one keeps records alive under
    // self-assignment or when the chains are shared.
    ErrorRecord* taken = AddRecordReference(other.chain);
    ErrorRecord* old = chain;
    chain = taken;
    ReleaseErrorRecord(old);
}

// AttachReason consumes the reference added here.
void Error::SetReason(const Error& reason) noexcept { AttachReason(*this, AddRecordReference(reason.chain)); }

ErrorKind Error::Kind() const noexcept { return chain ? chain->kind : 0; }

const Error& EmptyError() noexcept { return g_emptyError; }

void AttachPosixError(Error& error, const ErrorSite& site, int errnoValue) noexcept {
    ErrorRecord* record = AllocateErrorRecord(kHeaderSize, kPosixErrorKind, &kPosixType, site);
    // The errno is kept in the size field, and the record stays header-sized, which
    // ClonePosixRecord relies on.
    if (record)
        record->size = static_cast<std::uint32_t>(errnoValue);
    else
        record = GetOutOfMemoryError();
    // On an empty error, the posix record becomes the whole chain.
    AttachReason(error, record);
}

void AddPosixError(Error& error, int errnoValue) noexcept { AttachPosixError(error, COMMON_ERROR_SITE, errnoValue); }

String FormatErrorRecord(const ErrorRecord* record, bool head) {
    String out;
    if (head) {
        AppendCatalogText(out, Msg::ErrorLabelHead);
    } else {
        out += u"\n| ";
        AppendCatalogText(out, Msg::ErrorLabel);
    }
    out += u" ";
    // The kind is shown in hex, such as 0xa for a command-line parse failure.
    AppendNumber(out, "0x%llx", record->kind);

    String text;
    record->type->GetText(text, record);
    if (!text.empty()) {
        out += u": ";
        // Messages may quote texts from outside the program; their line feeds
        // are the layout's own continuation lines.
        String shown;
        AppendEscapedText(shown, text, u'\n');
        AppendIndented(out, shown);
    }

    AppendLabelLine(out, Msg::ErrorLabelLine);
    AppendNumber(out, "0x%llx", record->location);

    // File and line are written only when the record names a file.
    if (record->file) {
        AppendLabelLine(out, Msg::ErrorLabelFile);
        AppendAscii(out, record->file);
        out += u":";
        AppendNumber(out, "%llu", record->line);
    }
    if (record->function) {
        AppendLabelLine(out, Msg::ErrorLabelFunction);
        AppendAscii(out, record->function);
    }

    // Each field is tried as wide text, then ASCII, then number: a posix record shows "code" as
    // the errno in hex and "$module" as the module name.
    for (const std::string& name : GetFieldNameList(record)) {
        out += u"\n| ";
        AppendAscii(out, name.c_str());
        out += u": ";
        // Field values are paths and names as they were given: shown cut and
        // escaped like any text from outside.
        if (const char16_t* wide = record->type->GetWideField(record, name.c_str())) {
            AppendIndented(out, ShowText(wide, u'\n'));
        } else if (const char* ascii = record->type->GetAsciiField(record, name.c_str())) {
            String value;
            Utf8ToUtf16(value, ascii);
            AppendIndented(out, ShowText(value, u'\n'));
        } else {
            AppendNumber(out, "0x%llx", record->type->GetNumberField(record, name.c_str()));
        }
    }
    return out;
}

String FormatError(const Error& error) {
    if (error.IsEmpty()) {
        String out;
        AppendCatalogText(out, Msg::Success);
        return out;
    }
    String out = FormatErrorRecord(error.chain, true);
    // The reasons end at the end of the chain or at a record of kind 0.
    for (const ErrorRecord* record = error.chain->next; record && record->kind != 0; record = record->next) {
        // Each reason is preceded by a bare "|" margin line.
        out += u"\n|";
        out += FormatErrorRecord(record, false);
    }
    return out;
}

}  // namespace Common
