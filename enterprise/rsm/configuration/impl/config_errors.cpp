#include "enterprise/rsm/configuration/impl/config_errors.h"

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"

namespace Rsm {

namespace {

// C0, DEL and C1: the characters a terminal may take as part of a control
// sequence rather than print.
bool IsControlCharacter(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void AppendEscaped(String& out, char16_t c) {
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    out += u"\\x";
    out.push_back(kDigits[(c >> 4) & 0xF]);
    out.push_back(kDigits[c & 0xF]);
}

}  // namespace

String ShowConfigurationText(const String& text) {
    std::size_t shown = text.size();
    if (shown > kLongestShownText) {
        shown = kShownTextStart;
        // A surrogate pair is kept whole or not at all.
        if (text[shown - 1] >= 0xD800 && text[shown - 1] <= 0xDBFF) --shown;
    }
    String out;
    out.reserve(shown + 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (IsControlCharacter(text[i])) AppendEscaped(out, text[i]);
        else out.push_back(text[i]);
    }
    if (shown < text.size()) out += u"...";
    return out;
}

Common::Error MakeInvalidTagError(const Common::ErrorSite& site, const std::string& tag) {
    return Common::Error(site, kInvalidConfigurationContent,
                         Common::FormatString(GetMessageText(Msg::ConfigInvalidXmlTag),
                                              ShowConfigurationText(Common::FromUtf8(tag))));
}

Common::Error MakeInvalidAttributeError(const Common::ErrorSite& site, const std::string& name,
                                        const String& value, const std::string& detail) {
    String text = Common::FormatString(GetMessageText(Msg::ConfigInvalidXmlAttribute),
                                       ShowConfigurationText(Common::FromUtf8(name)),
                                       ShowConfigurationText(value));
    if (!detail.empty()) text += u" " + Common::FromUtf8(detail);
    return Common::Error(site, kInvalidConfigurationContent, text);
}

Common::Error MakeInvalidTextError(const Common::ErrorSite& site, const String& text) {
    return Common::Error(site, kInvalidConfigurationText,
                         Common::FormatString(GetMessageText(Msg::ConfigInvalidText),
                                              ShowConfigurationText(text)));
}

bool ChainHoldsKind(const Common::Error& error, Common::ErrorKind kind) {
    for (const Common::ErrorRecord* record = error.chain; record; record = record->next)
        if (record->kind == kind) return true;
    return false;
}

}  // namespace Rsm
