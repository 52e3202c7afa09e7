/*
 * Creates the XML parse error as an error record with two extra position fields, plus a type table
 * that lets generic error code read those fields by name. MakeXmlParseError allocates the larger
 * record, stores line and column and attaches the catalog message. GetPositionField answers reads
 * of "line" and "column".
 */
#include "core/xml/xml_parse_error.h"

#include <cstring>

#include "core/common/message_catalog.h"

namespace {

struct XmlParseErrorRecord {
    Common::ErrorRecord header;
    std::uint64_t line;
    std::uint64_t column;
};

std::uint64_t GetPositionField(const Common::ErrorRecord* record, const char* name) {
    // The record was allocated with the size of XmlParseErrorRecord, whose first member is the
    // common header, so the cast reaches the position fields. A null or unknown name gives 0.
    const auto* own = reinterpret_cast<const XmlParseErrorRecord*>(record);
    if (!name) return 0;
    if (std::strcmp(name, "line") == 0) return own->line;
    if (std::strcmp(name, "column") == 0) return own->column;
    return 0;
}

const char* GetPositionFieldNames(const Common::ErrorRecord*) { return "line,column,$module"; }

const Common::ErrorRecordType kXmlParseErrorType = {
    Common::DestroyErrorRecord, Common::CloneErrorRecord, Common::GetUtf16RecordText,
    GetPositionField,           Common::GetModuleField,   Common::DefaultGetWideField,
    GetPositionFieldNames};

}  // namespace

Common::Error MakeXmlParseError(const Common::ErrorSite& site, std::uint32_t line,
                                std::uint32_t column) {
    Common::ErrorRecord* record = Common::AllocateErrorRecord(
        sizeof(XmlParseErrorRecord), kXmlParseErrorKind, &kXmlParseErrorType, site);
    // Without a record, the caller receives the shared out-of-memory error instead of a parse
    // error.
    if (!record) return Common::Error::Adopt(Common::GetOutOfMemoryError());
    auto* own = reinterpret_cast<XmlParseErrorRecord*>(record);
    own->line = line;
    // The 32-bit positions widen losslessly into the 64-bit fields.
    own->column = column;
    // The catalog stays loaded until exit, so its text is referenced, not copied.
    if (const char16_t* text = GetMessageText(Msg::XmlParseFailed))
        record->text = reinterpret_cast<std::uintptr_t>(text);
    return Common::Error::Adopt(record);
}
