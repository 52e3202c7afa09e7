/*
 * Builds the errors that the configuration readers raise, each from a catalogue message and one
 * error kind, and searches an error's chain of records for a kind. The tag, attribute and text
 * makers format their message with the file's texts; the out-of-memory maker takes no text.
 */
#include "enterprise/rsm/configuration/impl/config_errors.h"

#include "core/common/message_catalog.h"
#include "core/common/shown_text.h"
#include "core/common/text_helpers.h"
#include "core/include/file/file_error_kinds.h"

namespace Rsm {

Common::Error MakeInvalidTagError(const Common::ErrorSite& site, const std::string& tag) {
    return Common::Error(site, kInvalidConfigurationContent,
                         Common::FormatString(GetMessageText(Msg::ConfigInvalidXmlTag),
                                              Common::ShowText(Common::FromUtf8(tag))));
}

Common::Error MakeInvalidAttributeError(const Common::ErrorSite& site, const std::string& name,
                                        const String& value, const std::string& detail) {
    String text = Common::FormatString(GetMessageText(Msg::ConfigInvalidXmlAttribute),
                                       Common::ShowText(Common::FromUtf8(name)),
                                       Common::ShowText(value));
    // The detail is converted from UTF-8 but not passed through ShowText, so it is appended as
    // given.
    if (!detail.empty()) text += u" " + Common::FromUtf8(detail);
    return Common::Error(site, kInvalidConfigurationContent, text);
}

Common::Error MakeInvalidTextError(const Common::ErrorSite& site, const String& text) {
    return Common::Error(site, kInvalidConfigurationText,
                         Common::FormatString(GetMessageText(Msg::ConfigInvalidText),
                                              Common::ShowText(text)));
}

Common::Error MakeOutOfMemoryError(const Common::ErrorSite& site) {
    // Unlike the other makers, it passes the message identifier itself rather than a formatted
    // text.
    return Common::Error(site, Common::kOutOfMemoryKind, Msg::NotEnoughMemory);
}

bool ChainHoldsKind(const Common::Error& error, Common::ErrorKind kind) {
    // Walks the linked records until a null next; an empty chain holds no kind.
    for (const Common::ErrorRecord* record = error.chain; record; record = record->next)
        if (record->kind == kind) return true;
    return false;
}

bool ChainHoldsOutOfMemory(const Common::Error& error) {
    // Either kind found ends the search, so the chain is walked at most twice.
    return ChainHoldsKind(error, Common::kOutOfMemoryKind) || ChainHoldsKind(error, FileErrors::kNotEnoughMemory.kind);
}

}  // namespace Rsm
