#pragma once
// The message catalog: every user-visible error text, UTF-16, carried in the
// program's resource archive and loaded on the first lookup.
#include <cstdint>

#include "core/common/message_id.h"
#include "core/common/message_ids.h"

// The text inside the active catalog (valid until exit), or null while no
// catalog is active. The first call loads the catalog; a catalog that cannot be
// loaded ends the process.
const char16_t* GetMessageText(MessageId id) noexcept;

// Reads and checks the catalog member and makes it active; ends the process when
// it cannot.
void LoadMessageCatalog();
// The language callback of the catalog.
void ReloadMessageCatalog();

// Whether `size` bytes hold a catalog of this program's format: every entry must
// lead to an aligned UTF-16 text that ends inside the bytes, so that no lookup
// can read past the catalog.
bool IsValidCatalog(const unsigned char* bytes, std::uint32_t size);

// Start and size (word 0) of the active catalog; null and 0 while none is active.
// The error constructors use them to reference catalog texts in place.
const unsigned char* GetActiveCatalog() noexcept;
std::uint32_t GetActiveCatalogSize() noexcept;
