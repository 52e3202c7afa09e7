#pragma once
// Archives for the zip tests: made with the zip tool at test time, wrapped in
// synthetic ELF images, held in memory, and damaged on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/file/zip_directory.h"
#include "core/file/zip_elf.h"
#include "core/file/zip_records.h"
#include "core/include/file/buf_ifile.h"
#include "core/include/file/file_error_kinds.h"
#include "support/child_process.h"

namespace ZipTest {

using Bytes = std::vector<unsigned char>;

struct Member {
    std::string name;
    std::string content;
};

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the zip tool in a fresh folder over `members` (written there first, in
// subfolders where names have them) and returns the archive. `options` go to
// the tool as they stand, e.g. "-0" to store or "-9" to deflate.
inline Bytes MakeZip(const std::vector<Member>& members, const std::string& options = "-9") {
    TestSupport::TempDir dir;
    std::string names;
    for (const Member& member : members) {
        const std::string path = dir.File(member.name);
        if (member.name.find('/') != std::string::npos) {
            TestSupport::RunCommand("mkdir -p " + TestSupport::ShellQuote(path.substr(0, path.rfind('/'))));
        }
        TestSupport::WriteWholeFile(path, member.content);
        names += " " + TestSupport::ShellQuote(member.name);
    }
    const TestSupport::ProcessResult result = TestSupport::RunCommand("cd " + TestSupport::ShellQuote(dir.Path()) + " && zip -q -X " +
                                            options + " archive.zip" + names);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return ToBytes(TestSupport::ReadWholeFile(dir.File("archive.zip")));
}

// A random-access file over a copy of `bytes`.
inline std::unique_ptr<ri_file> BytesFile(const Bytes& bytes) {
    char* copy = new char[bytes.size() + 1];
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return std::make_unique<buf_ifile<char>>(copy, static_cast<std::uint32_t>(bytes.size()), copy);
}

// Reads a file or member to its end in chunks of `chunk` bytes; stops at the
// first error or at a read that delivers less than asked.
inline std::string ReadAll(i_file& file, std::uint32_t chunk = 4096) {
    std::string result;
    std::vector<char> buffer(chunk);
    for (;;) {
        std::uint32_t count = 0;
        file.Read(buffer.data(), chunk, &count);
        result.append(buffer.data(), count);
        if (file.HasFailed() || count < chunk) return result;
    }
}

// Where the records of an archive made by the tool lie.
struct Layout {
    std::size_t endRecord;
    std::size_t centralDirectory;  // first central header
    std::size_t firstLocalHeader;
};
inline Layout LayoutOf(const Bytes& archive) {
    const Zip::ByteSpan bytes(archive);
    Layout layout{};
    layout.endRecord = archive.size() - Zip::kEndRecordSize;
    layout.centralDirectory = Zip::GetLe32(bytes, layout.endRecord + 16);
    layout.firstLocalHeader = Zip::GetLe32(bytes, layout.centralDirectory + 42);
    return layout;
}

inline void PutLe16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    Common::PutLe16(bytes.data() + offset, value);
}
inline void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    Common::PutLe32(bytes.data() + offset, value);
}
inline void PutLe64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
    Common::PutLe64(bytes.data() + offset, value);
}

// A minimal ELF image: header, the given sections' data one after another,
// the section name table, then the section header table (null section first,
// the name table last).
struct ElfImage {
    Bytes bytes;
    std::size_t headerTable;               // offset of the section header table
    std::uint16_t entrySize;               // 40 or 64
    std::vector<std::size_t> dataOffsets;  // of each given section
};

inline ElfImage MakeElf(Zip::ElfClass elfClass,
                        const std::vector<std::pair<std::string, Bytes>>& sections) {
    const bool is64 = elfClass == Zip::ElfClass::Elf64;
    ElfImage image;
    image.entrySize = is64 ? 64 : 40;
    Bytes& out = image.bytes;
    out.assign(is64 ? 64 : 52, 0);
    out[0] = 0x7F;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = is64 ? 2 : 1;
    out[5] = 1;
    out[6] = 1;
    PutLe32(out, 20, 1);
    out.resize(64, 0);  // the reader always looks at 64 bytes
    Bytes names(1, 0);
    std::vector<std::uint32_t> nameOffsets;
    for (const auto& [name, data] : sections) {
        image.dataOffsets.push_back(out.size());
        out.insert(out.end(), data.begin(), data.end());
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
    }
    const std::uint32_t namesName = static_cast<std::uint32_t>(names.size());
    const std::string namesTitle = ".shstrtab";
    names.insert(names.end(), namesTitle.begin(), namesTitle.end());
    names.push_back(0);
    const std::size_t namesOffset = out.size();
    out.insert(out.end(), names.begin(), names.end());

    image.headerTable = out.size();
    const std::uint16_t count = static_cast<std::uint16_t>(sections.size() + 2);
    out.resize(out.size() + static_cast<std::size_t>(count) * image.entrySize, 0);
    auto writeSection = [&](std::size_t index, std::uint32_t name, std::uint64_t offset,
                            std::uint64_t size) {
        const std::size_t record = image.headerTable + index * image.entrySize;
        PutLe32(out, record, name);
        if (is64) {
            PutLe64(out, record + 24, offset);
            PutLe64(out, record + 32, size);
        } else {
            PutLe32(out, record + 16, static_cast<std::uint32_t>(offset));
            PutLe32(out, record + 20, static_cast<std::uint32_t>(size));
        }
    };
    for (std::size_t i = 0; i < sections.size(); ++i) {
        writeSection(i + 1, nameOffsets[i], image.dataOffsets[i], sections[i].second.size());
    }
    writeSection(count - 1, namesName, namesOffset, names.size());
    if (is64) {
        PutLe64(out, 40, image.headerTable);
        PutLe16(out, 52, 64);
        PutLe16(out, 58, image.entrySize);
        PutLe16(out, 60, count);
        PutLe16(out, 62, count - 1);
    } else {
        PutLe32(out, 32, static_cast<std::uint32_t>(image.headerTable));
        PutLe16(out, 40, 52);
        PutLe16(out, 46, image.entrySize);
        PutLe16(out, 48, count);
        PutLe16(out, 50, count - 1);
    }
    return image;
}

// A random-access file over bytes whose reads fail when they start at a
// position from `failBegin` up to `failEnd`, as a bad disk block would.
class FaultyFile : public ri_file {
public:
    static constexpr Common::ErrorKind kInjectedKind = FileErrors::kDriveNotReady;

    FaultyFile(Bytes bytes, std::uint64_t failBegin, std::uint64_t failEnd)
        : bytes_(std::move(bytes)), failBegin_(failBegin), failEnd_(failEnd) {}

    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override {
        *count = 0;
        if (HasFailed()) return;
        if (position_ >= failBegin_ && position_ < failEnd_) {
            SetLastError(Common::Error(COMMON_ERROR_SITE, kInjectedKind, "injected read failure"));
            return;
        }
        const std::uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        *count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, available));
        if (*count != 0) std::memcpy(buffer, bytes_.data() + position_, *count);
        position_ += *count;
    }
    std::uint64_t Seek(std::uint64_t position) override { return position_ = position; }
    std::uint64_t SeekRel(std::int64_t distance) override {
        return position_ += static_cast<std::uint64_t>(distance);
    }
    std::uint64_t SeekEnd(std::int64_t distance) override {
        return position_ = bytes_.size() + static_cast<std::uint64_t>(distance);
    }

private:
    Bytes bytes_;
    std::uint64_t failBegin_;
    std::uint64_t failEnd_;
    std::uint64_t position_ = 0;
};

}  // namespace ZipTest
