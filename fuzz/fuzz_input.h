#pragma once
// Fuzz input in the shapes the parsers take: a random-access file over a copy of
// exactly the input's bytes (so that a read past them is caught), and a file read
// to its end in bounded pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/include/file/buf_ifile.h"

namespace FuzzInput {

inline std::unique_ptr<ri_file> CopyToFile(const std::uint8_t* data, std::size_t size) {
    char* copy = new char[size + (size == 0)];
    if (size) std::memcpy(copy, data, size);
    return std::make_unique<buf_ifile<char>>(copy, static_cast<std::uint32_t>(size), copy);
}

// Reads until the file reports an error, delivers less than asked, or `limit`
// bytes have come; `failed` tells whether the file reported an error.
inline std::string ReadUpTo(i_file& file, std::size_t limit, bool& failed) {
    std::string content;
    char buffer[4096];
    for (;;) {
        std::uint32_t count = 0;
        const std::size_t want = std::min(sizeof buffer, limit - content.size());
        if (want == 0) break;
        file.Read(buffer, static_cast<std::uint32_t>(want), &count);
        content.append(buffer, count);
        if (file.HasFailed() || count < want) break;
    }
    failed = file.HasFailed();
    return content;
}

}  // namespace FuzzInput
