/*
 * Chooses the process's language list and keeps callbacks that run once when registered. The code
 * is read from /etc/i18n, or else LANG, then normalised and extended with one fallback;
 * GetLanguageManager does this once on first use. Registering and unregistering callbacks lock the
 * manager's mutex.
 */
#include "core/common/language_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct NormalisationRule {
    const char* prefix;
    const char* result;
};

constexpr NormalisationRule kNormalisationRules[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

struct Fallback {
    const char* code;
    const char* fallback;
};

constexpr Fallback kFallbacks[] = {{"zh_TW", "zh"}, {"es", "es_ES"}, {"pt_BR", "pt"}};

// Callbacks currently running their first call inside RegisterLanguageCallback.
int g_nesting = 0;

}  // namespace

std::string NormalizeLanguageCode(const std::string& code) {
    // Rules match by prefix in table order, otherwise the first two letters remain: "zh_HK.UTF-8"
    // gives "zh_TW" and "de_AT" gives "de"; codes under two characters give empty.
    if (code.size() < 2) return {};
    for (const NormalisationRule& rule : kNormalisationRules) {
        std::size_t length = std::strlen(rule.prefix);
        if (length <= code.size() && code.compare(0, length, rule.prefix) == 0) return rule.result;
    }
    return code.substr(0, 2);
}

std::vector<std::string> BuildLanguageList(const std::string& systemCode) {
    std::vector<std::string> codes;
    std::string normalised = NormalizeLanguageCode(systemCode);
    if (normalised.empty()) normalised = "en";
    codes.push_back(normalised);
    // For example "es_MX" normalises to "es" and the list becomes "es", "es_ES". The find loop
    // keeps only the first copy of any code.
    for (const Fallback& rule : kFallbacks)
        if (normalised == rule.code) codes.push_back(rule.fallback);
    std::vector<std::string> languages;
    for (const std::string& code : codes)
        if (std::find(languages.begin(), languages.end(), code) == languages.end()) languages.push_back(code);
    return languages;
}

std::string ReadSystemLanguageCode(const char* i18nPath, const char* langValue) {
    int fd = ::open(i18nPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[32] = {};
        ssize_t got = 0;
        // The first five bytes are skipped, and at most 31 bytes are read, so the zeroed 32-byte
        // buffer stays terminated; fewer than two bytes falls back to LANG.
        if (::lseek(fd, 5, SEEK_SET) == 5) got = ::read(fd, buffer, 31);
        ::close(fd);
        // The bytes stand as read: quotes or a line feed are not removed.
        if (got >= 2) return std::string(buffer, std::strlen(buffer));
    }
    if (langValue) return std::string(langValue, strnlen(langValue, 31));
    return {};
}

LanguageManager& GetLanguageManager() {
    struct Holder {
        LanguageManager manager;
        Holder() { manager.languages = BuildLanguageList(ReadSystemLanguageCode("/etc/i18n", std::getenv("LANG"))); }
    };
    static Holder holder;
    return holder.manager;
}

void RegisterLanguageCallback(LanguageManager::Callback callback) {
    LanguageManager& manager = GetLanguageManager();
    MutexLock lock(manager.mutex);
    auto& callbacks = manager.callbacks;
    if (std::find(callbacks.begin(), callbacks.end(), callback) != callbacks.end()) return;
    // A callback registered while others run their first call goes in front of them.
    callbacks.insert(callbacks.end() - g_nesting, callback);
    ++g_nesting;
    try {
        callback();
    } catch (...) {
        --g_nesting;
        throw;
    }
    --g_nesting;
}

void UnregisterLanguageCallback(LanguageManager::Callback callback) {
    LanguageManager& manager = GetLanguageManager();
    MutexLock lock(manager.mutex);
    auto& callbacks = manager.callbacks;
    // Every copy of the callback is removed.
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
}
