#include "enterprise/rsm/configuration/impl/config_errors.h"

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"

namespace Rsm {

Common::Error MakeInvalidTagError(const Common::ErrorSite& site, const std::string& tag) {
    return Common::Error(site, kInvalidConfigurationContent,
                         Common::FormatString(GetMessageText(Msg::ConfigInvalidXmlTag),
                                              Common::FromUtf8(tag)));
}

Common::Error MakeInvalidAttributeError(const Common::ErrorSite& site, const std::string& name,
                                        const String& value, const std::string& detail) {
    String text = Common::FormatString(GetMessageText(Msg::ConfigInvalidXmlAttribute),
                                       Common::FromUtf8(name), value);
    if (!detail.empty()) text += u" " + Common::FromUtf8(detail);
    return Common::Error(site, kInvalidConfigurationContent, text);
}

bool ChainHoldsKind(const Common::Error& error, Common::ErrorKind kind) {
    for (const Common::ErrorRecord* record = error.chain; record; record = record->next)
        if (record->kind == kind) return true;
    return false;
}

}  // namespace Rsm
