// The zip archive reader over any file: the entries it lists must fit in the
// file, and a member that reads to its end without an error must have delivered
// exactly its listed size, the same bytes every time it is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/file/zip_directory.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

// Each listed entry has a central header of at least 46 bytes in the file.
constexpr std::size_t kCentralHeaderSize = 46;
// Bounds the work of highly compressed members.
constexpr std::size_t kMemberReadLimit = 1 << 20;
constexpr std::size_t kInputReadLimit = 4 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    const std::unique_ptr<si_dir> archive = OpenZipArchive(FuzzInput::CopyToFile(data, size));
    if (!archive) return 0;
    const std::unique_ptr<i_dir::iterator> entry(archive->GetIterator());
    if (!entry) return 0;
    std::size_t entries = 0;
    std::size_t budget = kInputReadLimit;
    for (; !entry->HasFailed() && budget > 0; entry->Next()) {
        ++entries;
        FUZZ_CHECK(entries * kCentralHeaderSize <= size);
        FUZZ_CHECK(entry->GetName() != nullptr);
        const std::uint64_t listed = entry->GetSize();
        const std::unique_ptr<si_file> member(archive->OpenI(entry.get(), true));
        if (!member) continue;
        const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>({listed + 1, kMemberReadLimit, budget}));
        bool failed = false;
        const std::string content = FuzzInput::ReadUpTo(*member, limit, failed);
        budget -= content.size();
        FUZZ_CHECK(content.size() <= listed);
        if (failed || content.size() == limit) continue;
        FUZZ_CHECK(content.size() == listed);
        member->Rewind();
        if (member->HasFailed()) continue;
        bool failedAgain = false;
        FUZZ_CHECK(FuzzInput::ReadUpTo(*member, limit, failedAgain) == content && !failedAgain);
    }
    return 0;
}
