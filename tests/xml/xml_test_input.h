#pragma once
// Inputs for the XML reader tests: bytes served in chunks of a chosen size, and
// optionally a read failure after a number of bytes. Short chunks stand for the
// boundaries between the text reader's buffered reads; the binary reader takes
// a short count as the end of the data, as the file interface defines it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/include/file/file.h"
#include "core/xml/xml_document.h"

namespace XmlTest {

class ChunkedInput final : public i_file {
public:
    explicit ChunkedInput(std::string bytes,
                          std::uint32_t chunk = std::numeric_limits<std::uint32_t>::max(),
                          std::size_t failAfter = std::string::npos)
        : bytes_(std::move(bytes)), chunk_(chunk), failAfter_(failAfter) {}

    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override {
        *count = 0;
        if (HasFailed()) return;
        if (position_ >= failAfter_) {
            SetLastError(Common::Error(COMMON_ERROR_SITE, FileErrors::kReadError));
            return;
        }
        std::size_t take = std::min<std::size_t>({size, chunk_, bytes_.size() - position_});
        take = std::min(take, failAfter_ - position_);
        std::memcpy(buffer, bytes_.data() + position_, take);
        position_ += take;
        *count = static_cast<std::uint32_t>(take);
    }

    std::size_t Position() const { return position_; }

private:
    std::string bytes_;
    std::size_t position_ = 0;
    std::uint32_t chunk_;
    std::size_t failAfter_;
};

struct Parsed {
    bool ok = false;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::unique_ptr<xml_element> root;
};

inline Parsed Parse(i_file& file) {
    Parsed parsed;
    parsed.ok = ParseXmlDocument(parsed.root, file, parsed.line, parsed.column);
    return parsed;
}

inline Parsed Parse(const std::string& bytes,
                    std::uint32_t chunk = std::numeric_limits<std::uint32_t>::max()) {
    ChunkedInput input(bytes, chunk);
    return Parse(input);
}

}  // namespace XmlTest
