#include "core/common/message_catalog.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common/language_manager.h"
#include "core/common/little_endian.h"
#include "core/common/zipopen.h"

namespace {

constexpr char kCatalogMember[] = "quorvex_tape_hcl_static.msg";
constexpr std::uint32_t kFormatValue = 748;
constexpr std::uint32_t kEntryCount = 747;
constexpr std::uint32_t kEntriesStart = 8;

// Texts are handed out in place as UTF-16, and the catalog stores them little-endian.
static_assert(std::endian::native == std::endian::little);

// The active catalog is published with release and read with acquire, so a
// thread that sees it also sees its bytes; its size is its own word 0. Loaded
// catalogs stay until exit, so a text handed out stays valid across a reload.
std::atomic<const unsigned char*> g_activeCatalog{nullptr};
// Set once the reload callback has been registered and has run.
std::atomic<bool> g_loaded{false};
std::vector<unsigned char*>* g_loadedCatalogs = nullptr;

void FreeMessageCatalogs() {
    g_activeCatalog.store(nullptr, std::memory_order_release);
    if (!g_loadedCatalogs) return;
    for (unsigned char* catalog : *g_loadedCatalogs) delete[] catalog;
    delete g_loadedCatalogs;
    g_loadedCatalogs = nullptr;
}

void UnregisterCatalogReload() { UnregisterLanguageCallback(ReloadMessageCatalog); }

}  // namespace

// Every entry must lead to an aligned UTF-16 text that ends inside the file,
// so that no lookup can read past the catalog.
bool IsValidCatalog(const unsigned char* bytes, std::uint32_t size) {
    if (size < kEntriesStart + 4 * kEntryCount) return false;
    if (Common::GetLe32(bytes) != size || Common::GetLe32(bytes + 4) != kFormatValue) return false;
    for (std::uint32_t i = 0; i < kEntryCount; ++i) {
        std::uint32_t entry = kEntriesStart + 4 * i;
        std::uint64_t text = static_cast<std::uint64_t>(entry) + Common::GetLe32(bytes + entry);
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
    g_activeCatalog.store(bytes, std::memory_order_release);
}

void ReloadMessageCatalog() {
    LoadMessageCatalog();
    g_loaded.store(true, std::memory_order_release);
}

const char16_t* GetMessageText(MessageId id) noexcept {
    // Threads that find no catalog yet all go through the registration, which
    // the language manager's mutex serialises: one loads, the others find the
    // callback registered and the catalog published.
    if (!g_loaded.load(std::memory_order_acquire)) {
        int savedErrno = errno;
        RegisterLanguageCallback(ReloadMessageCatalog);
        static bool exitHandlerRegistered = (std::atexit(UnregisterCatalogReload), true);
        (void)exitHandlerRegistered;
        errno = savedErrno;
    }
    const unsigned char* catalog = g_activeCatalog.load(std::memory_order_acquire);
    if (!catalog) return nullptr;
    const unsigned char* entry = catalog + static_cast<std::uint32_t>(id);
    return reinterpret_cast<const char16_t*>(entry + Common::GetLe32(entry));
}

const unsigned char* GetActiveCatalog() noexcept { return g_activeCatalog.load(std::memory_order_acquire); }

std::uint32_t GetActiveCatalogSize() noexcept {
    const unsigned char* catalog = GetActiveCatalog();
    return catalog ? Common::GetLe32(catalog) : 0;
}
