#include "core/common/message_catalog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common/language_manager.h"
#include "core/common/zipopen.h"

namespace {

constexpr char kCatalogMember[] = "quorvex_tape_hcl_static.msg";
constexpr std::uint32_t kFormatValue = 748;
constexpr std::uint32_t kEntryCount = 747;
constexpr std::uint32_t kEntriesStart = 8;

const unsigned char* g_activeCatalog = nullptr;
std::uint32_t g_activeCatalogSize = 0;
bool g_loaded = false;
std::vector<unsigned char*>* g_loadedCatalogs = nullptr;

std::uint32_t ReadWord(const unsigned char* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void FreeMessageCatalogs() {
    g_activeCatalog = nullptr;
    g_activeCatalogSize = 0;
    if (!g_loadedCatalogs) return;
    for (unsigned char* catalog : *g_loadedCatalogs) delete[] catalog;
    delete g_loadedCatalogs;
    g_loadedCatalogs = nullptr;
}

void UnregisterCatalogReload() { UnregisterLanguageCallback(ReloadMessageCatalog); }

}  // namespace

bool IsValidCatalog(const unsigned char* bytes, std::uint32_t size) {
    if (size < kEntriesStart + 4 * kEntryCount) return false;
    if (ReadWord(bytes) != size || ReadWord(bytes + 4) != kFormatValue) return false;
    for (std::uint32_t i = 0; i < kEntryCount; ++i) {
        std::uint32_t entry = kEntriesStart + 4 * i;
        std::uint64_t text = static_cast<std::uint64_t>(entry) + ReadWord(bytes + entry);
        if (text % 2 != 0 || text >= size) return false;
        bool terminated = false;
        for (std::uint64_t at = text; at + 1 < size; at += 2) {
            if (bytes[at] == 0 && bytes[at + 1] == 0) {
                terminated = true;
                break;
            }
        }
        if (!terminated) return false;
    }
    return true;
}

void LoadMessageCatalog() {
    std::uint32_t size = 0;
    unsigned char* bytes = ReadResourceFile(kCatalogMember, &size);
    if (!bytes || !IsValidCatalog(bytes, size)) {
        delete[] bytes;
        std::fputs("The message catalog could not be loaded.\n", stderr);
        std::abort();
    }
    if (!g_loadedCatalogs) {
        g_loadedCatalogs = new std::vector<unsigned char*>;
        std::atexit(FreeMessageCatalogs);
    }
    g_loadedCatalogs->push_back(bytes);
    g_activeCatalog = bytes;
    g_activeCatalogSize = size;
}

void ReloadMessageCatalog() {
    LoadMessageCatalog();
    g_loaded = true;
}

const char16_t* GetMessageText(MessageId id) noexcept {
    if (!g_loaded) {
        int savedErrno = errno;
        RegisterLanguageCallback(ReloadMessageCatalog);
        static bool exitHandlerRegistered = (std::atexit(UnregisterCatalogReload), true);
        (void)exitHandlerRegistered;
        errno = savedErrno;
    }
    const unsigned char* catalog = g_activeCatalog;
    if (!catalog) return nullptr;
    const unsigned char* entry = catalog + static_cast<std::uint32_t>(id);
    return reinterpret_cast<const char16_t*>(entry + ReadWord(entry));
}

const unsigned char* GetActiveCatalog() noexcept { return g_activeCatalog; }
std::uint32_t GetActiveCatalogSize() noexcept { return g_activeCatalogSize; }
