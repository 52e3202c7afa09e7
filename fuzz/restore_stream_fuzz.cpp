// Restore of one entry from a chunk stream. The input is a flags byte (bit 0: a
// callback that answers "ignore"; bit 1: ignore times) and then chunks, each an
// id byte, a 16-bit little-endian length and that many bytes. A failed restore
// must not leave anything but a folder behind, and a lone contents chunk must
// become a regular file with exactly its bytes.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/file/backup/backup_stream.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/ioctl.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Chunk {
    std::uint8_t id;
    std::string bytes;
};

class ChunkSequence final : public ChunkReader {
public:
    explicit ChunkSequence(const std::vector<Chunk>& chunks) : chunks_(chunks) {}
    std::unique_ptr<i_file> NextChunk(std::uint8_t& id) override {
        if (next_ == chunks_.size()) return nullptr;
        const Chunk& chunk = chunks_[next_++];
        id = chunk.id;
        return FuzzInput::CopyToFile(reinterpret_cast<const std::uint8_t*>(chunk.bytes.data()), chunk.bytes.size());
    }

private:
    const std::vector<Chunk>& chunks_;
    std::size_t next_ = 0;
};

class IgnoringCallback final : public BackupCallback {
public:
    void OnProgress(std::uint64_t) override {}
    bool IsCanceled() override { return false; }
    std::uint32_t AskOnError(const Common::Error*, const char16_t*) override { return RestoreAnswers::kIgnore; }
};

std::vector<Chunk> SplitChunks(const std::uint8_t* data, std::size_t size) {
    std::vector<Chunk> chunks;
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::size_t length = data[at + 1] | std::size_t{data[at + 2]} << 8;
        const std::size_t taken = std::min(length, size - at - 3);
        chunks.push_back({data[at], std::string(reinterpret_cast<const char*>(data) + at + 3, taken)});
        at += 3 + taken;
    }
    return chunks;
}

// One scratch folder for the whole run, on a memory file system when there is
// one, removed at exit.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/restore-fuzz-XXXXXX");
        FUZZ_CHECK(mkdtemp(path_.data()) != nullptr);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const std::string& Scratch() {
    static const ScratchFolder folder;
    return folder.Path();
}

// Inode flags a restore may have set (immutable, append only) would keep the
// entry from being removed.
void Remove(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor >= 0) {
        int flags = 0;
        ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
        ::close(descriptor);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<Chunk> chunks = SplitChunks(data + 1, size - 1);
    const std::string entry = Scratch() + "/entry";
    IgnoringCallback callback;
    Common::Error result;
    {
        posix_dir dir(Scratch());
        ChunkSequence reader(chunks);
        RestoreRequest request{IoctlCodes::kRestoreEntry, &reader, (data[0] & 1) ? &callback : nullptr,
                               (data[0] & 2) ? RestoreFlags::kIgnoreTimes : 0u, u"entry"};
        dir.IOCTL(&request);
        result = dir.TakeLastError();
    }
    struct stat status {};
    const bool exists = ::lstat(entry.c_str(), &status) == 0;
    if (!result.IsEmpty()) FUZZ_CHECK(!exists || S_ISDIR(status.st_mode));
    if (chunks.size() == 1 && chunks[0].id == BackupChunks::kContents) {
        FUZZ_CHECK(result.IsEmpty() && exists && S_ISREG(status.st_mode));
        std::ifstream in(entry, std::ios::binary);
        FUZZ_CHECK(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == chunks[0].bytes);
    }
    Remove(entry);
    return 0;
}
