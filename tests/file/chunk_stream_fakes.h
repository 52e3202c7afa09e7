/*
 * A RecordingFactory gives each chunk the code opens its own RecordingWriter. The writer gathers
 * that chunk's blocks and adds the finished Chunk to the factory's list when it is destroyed, so
 * the list follows the order in which writers are closed. A ChunkList replays such a list, or one
 * built by hand with the Append and UnixInfoChunk helpers, as one buffered i_file per chunk and
 * counts how many it has handed out. A ScriptedCallback records progress reports and questions,
 * returns a preset answer, and cancels after a chosen number of checks.
 */
#pragma once
// In-memory ends of a backup stream for tests: a writer factory that records
// every chunk, a reader that hands recorded (or hand-made) chunks back, and a
// callback whose answers the test chooses.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file/backup/backup_stream.h"
#include "core/include/file/buf_ifile.h"

struct Chunk {
    std::uint8_t id;
    std::vector<unsigned char> bytes;
};

// Keeps room in front of the data, as a framing writer would, so that code
// writing before `offset` shows up as damage.
class OffsetAllocator : public BlockAllocator {
public:
    // Each block is the requested size plus 8 bytes in front, filled with 0xEE; offset points past
    // them, so data starts at byte 8.
    static constexpr std::uint32_t kFrontRoom = 8;
    std::unique_ptr<raw_data> Allocate(std::uint32_t size) override {
        auto block = std::make_unique<raw_data>();
        block->data = std::make_unique<unsigned char[]>(size + kFrontRoom);
        std::memset(block->data.get(), 0xEE, kFrontRoom);
        block->length = size;
        block->offset = kFrontRoom;
        return block;
    }
};

class RecordingWriter : public ChunkWriter {
public:
    // The writer keeps a reference to the factory's list, so the factory must outlive every writer
    // it opened.
    RecordingWriter(std::vector<Chunk>& chunks, std::uint8_t id) : chunks_(chunks), chunk_{id, {}} {}
    // A chunk enters the list only here, so a writer that was opened but never written to still
    // leaves a Chunk with no bytes.
    ~RecordingWriter() override { chunks_.push_back(std::move(chunk_)); }

    // A guard byte other than 0xEE means the code under test wrote in front of its data. After the
    // 2nd, 4th and later writes the caller's pointer is left null, so code that keeps its block
    // and code that loses it are both exercised.
    void Write(std::unique_ptr<raw_data>& block) override {
        for (std::uint32_t i = 0; i < OffsetAllocator::kFrontRoom; ++i)
            if (block->data[i] != 0xEE) ADD_FAILURE() << "bytes written in front of a block";
        chunk_.bytes.insert(chunk_.bytes.end(), block->Bytes(), block->Bytes() + block->length);
        ++blocks_;
        // Take every other block over, as a writer that queues blocks would.
        if (blocks_ % 2 == 0) block.reset();
    }
    BlockAllocator& Allocator() override { return allocator_; }

private:
    std::vector<Chunk>& chunks_;
    Chunk chunk_;
    OffsetAllocator allocator_;
    int blocks_ = 0;
};

class RecordingFactory : public ChunkWriterFactory {
public:
    std::unique_ptr<ChunkWriter> OpenChunk(std::uint32_t id) override {
        return std::make_unique<RecordingWriter>(chunks, static_cast<std::uint8_t>(id));
    }
    std::vector<Chunk> chunks;
};

class ChunkList : public ChunkReader {
public:
    explicit ChunkList(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}
    // Returns null once every chunk has been handed out. The buffer has one byte more than the
    // chunk, so an empty chunk still gets an allocation.
    std::unique_ptr<i_file> NextChunk(std::uint8_t& id) override {
        if (next_ == chunks_.size()) return nullptr;
        const Chunk& chunk = chunks_[next_++];
        id = chunk.id;
        char* copy = new char[chunk.bytes.size() + 1];
        if (!chunk.bytes.empty()) std::memcpy(copy, chunk.bytes.data(), chunk.bytes.size());
        return std::make_unique<buf_ifile<char>>(copy, static_cast<std::uint32_t>(chunk.bytes.size()), copy);
    }
    std::size_t Fetched() const { return next_; }

private:
    std::vector<Chunk> chunks_;
    std::size_t next_ = 0;
};

class ScriptedCallback : public BackupCallback {
public:
    void OnProgress(std::uint64_t bytes) override { progress.push_back(bytes); }
    // A negative cancelAfterChecks never cancels and never counts. With 2, the calls answer false,
    // false, then true from the third on, because checks is compared before it is increased.
    bool IsCanceled() override { return cancelAfterChecks >= 0 && checks++ >= cancelAfterChecks; }
    // Copies the error and path for later assertions and returns the preset answer, which is
    // kIgnore unless the test changes it.
    std::uint32_t AskOnError(const Common::Error* error, const char16_t* path) override {
        askedError = *error;
        askedPath = path;
        ++asked;
        return answer;
    }

    std::vector<std::uint64_t> progress;
    int cancelAfterChecks = -1;  // cancel once this many checks answered no
    int checks = 0;
    std::uint32_t answer = RestoreAnswers::kIgnore;
    int asked = 0;
    Common::Error askedError;
    String askedPath;
};

// Little-endian bytes for hand-made chunks.
inline void Append32(std::vector<unsigned char>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// The low 32 bits go first, then the high 32 bits.
inline void Append64(std::vector<unsigned char>& bytes, std::uint64_t value) {
    Append32(bytes, static_cast<std::uint32_t>(value));
    Append32(bytes, static_cast<std::uint32_t>(value >> 32));
}
inline void Append16(std::vector<unsigned char>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}
// Uses at(), so a read past the end throws std::out_of_range instead of reading outside the
// vector.
inline std::uint32_t Le32At(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// A Unix information chunk: size, type, owner, group, mode, then `extra`.
inline Chunk UnixInfoChunk(std::uint32_t size, std::uint32_t type, std::uint32_t owner, std::uint32_t group,
                           std::uint32_t mode, const std::vector<unsigned char>& extra = {}) {
    Chunk chunk{BackupChunks::kUnixInfo, {}};
    for (std::uint32_t value : {size, type, owner, group, mode}) Append32(chunk.bytes, value);
    chunk.bytes.insert(chunk.bytes.end(), extra.begin(), extra.end());
    return chunk;
}

// The bytes of `text` are copied without a terminating zero; zeros inside a string built with an
// explicit length are kept.
inline Chunk BytesChunk(std::uint8_t id, const std::string& text) {
    return Chunk{id, std::vector<unsigned char>(text.begin(), text.end())};
}
