#pragma once
// A member of a zip archive opened for reading: stored data is read straight
// from the archive, deflated data is inflated through zlib. The CRC-32 of what
// was delivered is compared with the central directory's once the last byte
// has gone out.
#include <zlib.h>

#include <cstdint>
#include <memory>

#include "core/file/zip_iterator.h"
#include "core/file/zip_state.h"
#include "core/include/file/file.h"

class file_in_zip : public si_file {
public:
    // Construction errors (an unsupported method, a local header that does not
    // match its entry) stay in the new object, which then delivers nothing.
    file_in_zip(std::shared_ptr<zip_file_state> state, std::uint32_t entryOffset);
    ~file_in_zip() override;

    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override;
    // Not supported: the data cannot be inflated backwards.
    void Rewind() override;
    // The uncompressed size, whatever the member's state.
    std::uint64_t Size() override { return static_cast<std::uint64_t>(size); }

private:
    void ReadLocalHeader();
    std::uint32_t ReadDeflated(unsigned char* buffer, std::uint32_t size);
    std::uint32_t ReadStored(unsigned char* buffer, std::uint32_t size);
    void RecordArchiveReadError(const Common::ErrorSite& site);

    std::shared_ptr<zip_file_state> state;
    Zip::CentralHeader entry;
    std::unique_ptr<z_stream> stream;
    std::unique_ptr<unsigned char[]> input_buffer;
    std::uint64_t header_position;
    std::uint64_t position = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_left = 0;
    std::uint32_t uncompressed_left = 0;
    std::int64_t size;
};
