#pragma once
// The last entries of a record that would otherwise grow for the life of the
// process (every CDB of a gigabyte written is tens of thousands of entries):
// tests read what the program sent lately, and how much it sent in all.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace Emulator {

template <typename Entry>
class RecentLog {
public:
    explicit RecentLog(std::size_t capacity) : capacity_(capacity) {}

    void Add(Entry entry) {
        if (entries_.size() == capacity_) entries_.pop_front();
        entries_.push_back(std::move(entry));
        ++count_;
    }
    void Clear() {
        entries_.clear();
        count_ = 0;
    }
    // The last `capacity` entries, oldest first.
    const std::deque<Entry>& Entries() const { return entries_; }
    // Every entry added since the last Clear, also those no longer kept.
    std::uint64_t Count() const { return count_; }

private:
    std::size_t capacity_;
    std::deque<Entry> entries_;
    std::uint64_t count_ = 0;
};

}  // namespace Emulator
