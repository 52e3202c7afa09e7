// The ELF route to the ".zip" section: every section of a table read whole must
// decode, and a section the search returns must be the one named ".zip", both
// from byte spans and through the file the archive reader searches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/file/zip_elf.h"
#include "core/file/zip_search.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr char kWanted[] = ".zip";

// A part of the input, or nothing when it lies outside.
std::optional<Zip::ByteSpan> Part(Zip::ByteSpan input, std::uint64_t offset, std::uint64_t size) {
    if (offset > input.size() || size > input.size() - offset) return std::nullopt;
    return input.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

bool IsNamedWanted(Zip::ByteSpan names, const Zip::ElfSection& section) {
    return section.nameOffset < names.size() && names.size() - section.nameOffset >= sizeof kWanted &&
           std::memcmp(names.data() + section.nameOffset, kWanted, sizeof kWanted) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    const Zip::ByteSpan input(data, size);
    const auto elfClass = Zip::DecodeElfIdentification(input);
    if (!elfClass) return 0;
    const Zip::ByteSpan header = input.first(Zip::kElfIdentificationSize);

    std::optional<Zip::ByteSpan> names;
    const auto table = Zip::DecodeElfSectionTable(header, *elfClass);
    const auto tableBytes = table ? Part(input, table->offset, table->ByteSize()) : std::nullopt;
    if (tableBytes) {
        for (std::uint16_t index = 0; index < table->count; ++index)
            FUZZ_CHECK(Zip::DecodeElfSection(*tableBytes, *table, index).has_value());
        FUZZ_CHECK(!Zip::DecodeElfSection(*tableBytes, *table, table->count).has_value());
        const auto namesSection = Zip::DecodeElfSection(*tableBytes, *table, table->namesIndex);
        names = Part(input, namesSection->offset, namesSection->size);
        if (names) {
            Zip::ElfSection found{};
            if (Zip::FindElfSection(*tableBytes, *table, *names, kWanted, found) == Zip::ElfSectionSearch::Found)
                FUZZ_CHECK(IsNamedWanted(*names, found));
        }
    }

    const std::unique_ptr<ri_file> file = FuzzInput::CopyToFile(data, size);
    Common::Error error;
    const auto section = Zip::GetElfZipSection(*file, header, *elfClass, error);
    if (section) {
        // The file route read the same table and names as the spans above.
        FUZZ_CHECK(tableBytes && names && IsNamedWanted(*names, *section));
    }
    Common::Error searchError;
    const std::uint64_t endRecord = Zip::SearchCentralDir(*file, searchError);
    FUZZ_CHECK((endRecord == 0) != searchError.IsEmpty());
    FUZZ_CHECK(!file->HasFailed());
    return 0;
}
