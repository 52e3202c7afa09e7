#include "tape_block_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Emulator {
namespace {

// Writes are gathered up to this many bytes before they go to the file, and
// reads take a window of this size; a transfer at least this large goes
// straight between the caller's buffer and the file.
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("tape block store: " + what + ": " + std::strerror(errno));
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

class FileBlockStore : public TapeBlockStore {
public:
    explicit FileBlockStore(const std::string& path) {
        if (!path.empty()) {
            descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (descriptor_ < 0) Fail(path);
            return;
        }
        const std::string folder = TemporaryFolder();
        descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor_ < 0) {
            // File systems without unnamed temporary files: a named one, unlinked at once.
            std::string name = folder + "/quorvex-tape-XXXXXX";
            descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (descriptor_ < 0) Fail("create");
            ::unlink(name.c_str());
        }
    }

    ~FileBlockStore() override {
        try {
            Flush();
        } catch (const std::runtime_error&) {
            // Nothing to tell at the end: the bytes are lost as on a failed drive.
        }
        ::close(descriptor_);
    }

    void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (Overlaps(windowOffset_, window_.size(), offset, bytes.size())) window_.clear();
        if (!gathered_.empty() && offset != gatheredOffset_ + gathered_.size()) Flush();
        if (gathered_.empty() && bytes.size() >= kGatherBytes) {
            WriteAll(offset, bytes);
            return;
        }
        if (gathered_.empty()) gatheredOffset_ = offset;
        gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
        if (gathered_.size() >= kGatherBytes) Flush();
    }

    void Read(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
        if (Overlaps(gatheredOffset_, gathered_.size(), offset, bytes.size())) Flush();
        if (bytes.size() >= kGatherBytes) {
            ReadAll(offset, bytes);
            return;
        }
        if (offset < windowOffset_ || offset + bytes.size() > windowOffset_ + window_.size()) {
            window_.resize(kGatherBytes);
            windowOffset_ = offset;
            window_.resize(ReadSome(offset, window_));
        }
        const auto at = static_cast<std::size_t>(offset - windowOffset_);
        const std::size_t held = std::min(bytes.size(), window_.size() - std::min(at, window_.size()));
        std::memcpy(bytes.data(), window_.data() + at, held);
        // Past the end of the file: a hole that was never written reads as zeros.
        std::memset(bytes.data() + held, 0, bytes.size() - held);
    }

    void Truncate(std::uint64_t size) override {
        Flush();
        window_.clear();
        if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) Fail("truncate");
    }

    void Flush() override {
        if (gathered_.empty()) return;
        // Emptied first: a failed write is not tried again by the destructor.
        const std::vector<std::uint8_t> bytes = std::move(gathered_);
        gathered_.clear();
        WriteAll(gatheredOffset_, bytes);
    }

    std::uint64_t HeldBytes() override {
        Flush();
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) Fail("stat");
        return static_cast<std::uint64_t>(status.st_size);
    }

private:
    static bool Overlaps(std::uint64_t start, std::size_t length, std::uint64_t otherStart, std::size_t otherLength) {
        return length != 0 && otherLength != 0 && otherStart < start + length && start < otherStart + otherLength;
    }

    void WriteAll(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count = ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                                           static_cast<off_t>(offset + done));
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) Fail("write");
            done += static_cast<std::size_t>(count);
        }
    }

    // Reads what the file holds there, up to `bytes.size()`; returns how much.
    std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count =
                ::pread(descriptor_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) Fail("read");
            if (count == 0) break;
            done += static_cast<std::size_t>(count);
        }
        return done;
    }

    void ReadAll(std::uint64_t offset, std::span<std::uint8_t> bytes) {
        const std::size_t done = ReadSome(offset, bytes);
        std::memset(bytes.data() + done, 0, bytes.size() - done);
    }

    int descriptor_ = -1;
    std::vector<std::uint8_t> gathered_;  // bytes not yet written, from gatheredOffset_ on
    std::uint64_t gatheredOffset_ = 0;
    std::vector<std::uint8_t> window_;  // the file's bytes from windowOffset_ on
    std::uint64_t windowOffset_ = 0;
};

}  // namespace

std::unique_ptr<TapeBlockStore> MakeFileBlockStore(const std::string& path) {
    return std::make_unique<FileBlockStore>(path);
}

}  // namespace Emulator
