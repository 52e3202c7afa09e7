#pragma once
// The interface languages, in the order in which localized resources are tried,
// and the callbacks that run when the language is set.
#include <string>
#include <vector>

#include "core/common/mutex.h"

class LanguageManager : private Common::NonCopyable {
public:
    using Callback = void (*)();

    Mutex mutex;                          // guards both lists; callbacks run under it
    std::vector<std::string> languages;   // never empty after creation
    std::vector<Callback> callbacks;
};

// The process-wide manager, created on the first call from "/etc/i18n" or LANG.
LanguageManager& GetLanguageManager();

// Adds the callback (once) and runs it at once, under the manager's mutex.
void RegisterLanguageCallback(LanguageManager::Callback callback);
void UnregisterLanguageCallback(LanguageManager::Callback callback);

// "zh_HK.UTF-8" -> "zh_TW" and the other rules of the normalisation table;
// codes of 0 or 1 bytes give the empty code.
std::string NormalizeLanguageCode(const std::string& code);
// The language list for a system code (possibly empty): the normalised code,
// its fallback, or "en" alone.
std::vector<std::string> BuildLanguageList(const std::string& systemCode);

// The system's language code: bytes 5 to 35 of the file at `i18nPath` when it
// gives at least 2, else the first 31 bytes of `langValue` (may be null), else "".
std::string ReadSystemLanguageCode(const char* i18nPath, const char* langValue);
