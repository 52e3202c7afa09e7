#include "tape_block_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Emulator {
namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("tape block store: ") + what + ": " + std::strerror(errno));
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

TapeBlockStore::TapeBlockStore() {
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

TapeBlockStore::TapeBlockStore(const std::string& path) {
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ < 0) Fail(path.c_str());
}

TapeBlockStore::~TapeBlockStore() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void TapeBlockStore::Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) Fail("write");
        done += static_cast<std::size_t>(count);
    }
}

void TapeBlockStore::Read(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count =
            ::pread(descriptor_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) Fail("read");
        if (count == 0) {
            // Past the end of the file: a hole that was never written reads as zeros.
            std::memset(bytes.data() + done, 0, bytes.size() - done);
            return;
        }
        done += static_cast<std::size_t>(count);
    }
}

void TapeBlockStore::Truncate(std::uint64_t size) {
    if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) Fail("truncate");
}

}  // namespace Emulator
