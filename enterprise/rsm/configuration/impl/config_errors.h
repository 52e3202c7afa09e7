#pragma once
// Error kinds and the errors shared by the readers of the configuration files.
#include <string>

#include "core/common/error.h"
#include "core/common/utf16_string.h"

namespace Rsm {

inline constexpr Common::ErrorKind kInvalidConfigurationVersion = 0x15003EA;
inline constexpr Common::ErrorKind kInvalidConfigurationContent = 0x15003EB;
inline constexpr Common::ErrorKind kInvalidConfigurationText = 0x15003ED;
inline constexpr Common::ErrorKind kConfigurationFileOpenFailed = 0x15003EE;
inline constexpr Common::ErrorKind kAppDataFolderFailed = 0x150008A;

// The messages go to the console and the log: the makers below show every
// text from the file through Common::ShowText, cut when huge and escaped.

// "Invalid XML tag '{0}'." with the element's path (or bare name).
Common::Error MakeInvalidTagError(const Common::ErrorSite& site, const std::string& tag);
// "Invalid XML attribute '{0}' with value '{1}'.", and `detail` after a blank
// when it is not empty.
Common::Error MakeInvalidAttributeError(const Common::ErrorSite& site, const std::string& name,
                                        const String& value, const std::string& detail = {});
// "The text found in the configuration file is invalid: {0}." with the text piece.
Common::Error MakeInvalidTextError(const Common::ErrorSite& site, const String& text);

// "Not enough memory to complete the operation." (kind 0xFFF2): what running
// out of memory while the configuration is loaded or looked up becomes, so
// that it ends the run as an error rather than an abort.
Common::Error MakeOutOfMemoryError(const Common::ErrorSite& site);

// Whether a record of `kind` stands anywhere in the error's chain.
bool ChainHoldsKind(const Common::Error& error, Common::ErrorKind kind);

// Whether memory running out stands anywhere in the error's chain, as the
// program's own error or as a file error: a file that could not be opened for
// want of memory is no missing file.
bool ChainHoldsOutOfMemory(const Common::Error& error);

}  // namespace Rsm
