// Decoding the READ ELEMENT STATUS reply of a 1,000-slot library with volume
// tags and drive identifiers must take well under a millisecond: the changer
// monitor and every slot query decode such replies.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "benchmarks/benchmark_support.h"
#include "enterprise/rsm/scsi/include/read_element_status.h"

namespace {

// The reply holds 1 + 4 + 8 + 1000 = 1013 descriptors spread over four pages, and the decoder must
// return one record for each of them.
constexpr std::uint16_t kSlots = 1000;
constexpr std::uint16_t kDrives = 8;

// Appends the low 16 bits of value, high byte first. Any higher bits are dropped.
void Put16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// Appends the low 24 bits, high byte first: the top byte here, then the remaining two through
// Put16.
void Put24(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 16));
    Put16(bytes, value);
}

// Writes exactly width bytes: the text cut to width, or padded with spaces after it.
void PutText(std::vector<std::uint8_t>& bytes, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(i < text.size() ? text[i] : ' ');
}

// One page: header, then `count` descriptors with a primary tag and, for
// drives, a T10 identifier.
void AddPage(std::vector<std::uint8_t>& reply, std::uint8_t type, std::uint16_t first, std::uint16_t count) {
    const bool drive = type == Scsi::kElementDataTransfer;
    // Each descriptor is 12 fixed bytes, a 36-byte tag and 4 more bytes, 52 in all. A drive adds a
    // 34-byte identifier, which gives 86.
    const std::uint16_t length = drive ? 86 : 52;
    reply.push_back(type);
    reply.push_back(0x80);
    Put16(reply, length);
    reply.push_back(0);
    // The page's descriptor bytes, for example 52 × 1000 = 52000 for storage, which fits easily in
    // 24 bits.
    Put24(reply, std::uint32_t{length} * count);
    for (std::uint16_t i = 0; i < count; ++i) {
        Put16(reply, first + i);
        reply.push_back(drive ? 0x08 : 0x09);
        for (int b = 3; b < 12; ++b) reply.push_back(b == 9 ? 1 : 0);
        PutText(reply, drive ? "" : "Q" + std::to_string(100000 + i) + "L8", 36);
        if (drive) {
            reply.insert(reply.end(), {0x02, 0x01, 0x00, 34});
            // The 26 fixed characters plus the 8 digits of 10000000 + i fill the 34 bytes exactly,
            // so no padding is added.
            PutText(reply, "QUORVEX EMU-TAPE 9      QX" + std::to_string(10000000 + i), 34);
        } else {
            reply.insert(reply.end(), {0x02, 0x01, 0x00, 0x00});
        }
    }
}

std::vector<std::uint8_t> LibraryReply() {
    std::vector<std::uint8_t> body;
    // Element addresses are transport 1, import/export 10 to 13, drives 500 to 507 and storage
    // 1000 to 1999.
    AddPage(body, Scsi::kElementMediumTransport, 1, 1);
    AddPage(body, Scsi::kElementImportExport, 10, 4);
    AddPage(body, Scsi::kElementDataTransfer, 500, kDrives);
    AddPage(body, Scsi::kElementStorage, 1000, kSlots);
    std::vector<std::uint8_t> reply;
    Put16(reply, 1);
    // This is the sum of the four pages' counts, the same total the benchmark checks each
    // iteration.
    Put16(reply, 1 + 4 + kDrives + kSlots);
    reply.push_back(0);
    // The body is four 8-byte page headers plus 52 + 4×52 + 8×86 + 1000×52 descriptor bytes, 52980
    // in all. With this 8-byte header the reply is 52988 bytes.
    Put24(reply, static_cast<std::uint32_t>(body.size()));
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

void BM_DecodeElementStatusOf1000Slots(benchmark::State& state) try {
    // The reply is built once, outside the timed loop, so only decoding is measured.
    const std::vector<std::uint8_t> reply = LibraryReply();
    for (auto _ : state) {
        auto records = Scsi::DecodeElementStatus(reply);
        if (records.size() != 1u + 4 + kDrives + kSlots) state.SkipWithError("wrong number of records");
        benchmark::DoNotOptimize(records);
    }
    // Throughput counts the full reply once per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
} catch (...) {
    BenchmarkSupport::SkipForException(state, "decoding the reply of 1,000 slots");
}
BENCHMARK(BM_DecodeElementStatusOf1000Slots)->Unit(benchmark::kMicrosecond);

}  // namespace
