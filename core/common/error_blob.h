#pragma once
// The error blob: an error chain as a self-contained byte block, and back.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

namespace Common {

class Buffer {
public:
    virtual ~Buffer() = default;
    // Appends n bytes of `data`, or n zero bytes when `data` is null.
    virtual bool Append(const void* data, std::size_t n) = 0;
    virtual void WriteAt(std::size_t offset, const void* data, std::size_t n) = 0;
    virtual std::size_t GetSize() const = 0;
};

class DynamicBuffer : public Buffer, private NonCopyable {
public:
    DynamicBuffer() = default;
    ~DynamicBuffer() override;
    bool Append(const void* data, std::size_t n) override;
    void WriteAt(std::size_t offset, const void* data, std::size_t n) override;
    std::size_t GetSize() const override { return used_; }
    unsigned char* Data() noexcept { return data_; }
    // Hands the block to the caller (released with std::free).
    unsigned char* Release() noexcept;

private:
    unsigned char* data_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

void WriteErrorChain(Buffer& buffer, const ErrorRecord* head);

struct ErrorBlob {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
};
ErrorBlob SerializeError(const Error& error);
// Never throws on malformed input: gives the records read so far or the empty error.
Error DeserializeError(const unsigned char* bytes, std::size_t size);

// The registry's one copy of a source file path or function name.
const char* InternSourceName(const char* name);

}  // namespace Common
