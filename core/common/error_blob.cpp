/*
 * Turns an error chain into a flat byte blob and back again. WriteErrorChain starts with version
 * byte 1 and walks the chain from head to tail. For each record it writes the kind, the location,
 * the UTF-8 text, each named field with a type letter, then the site as "$file", "$func" and
 * "$line" fields, and a zero byte to close the record. DeserializeError reads records in the same
 * order and collects their fields. BuildParsedRecord then packs each record into one block of
 * kParsedType, whose field getters search a comma-separated name list. Site strings are interned,
 * so records keep valid file and function pointers after the blob is freed.
 */
#include "core/common/error_blob.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "core/common/little_endian.h"
#include "core/common/mutex.h"

namespace Common {

namespace {

// Offsets stored in a parsed record count from the record start, header included, because the
// parsed layout begins right after the fixed header.
constexpr std::size_t kHeaderSize = sizeof(ErrorRecord);

// Parsed records: after the header, the offset of the name list, one value
// offset per field, the UTF-16 text, the name list and the values (a type
// letter followed by its data).
const std::uint32_t* ValueOffsets(const ErrorRecord* record) {
    // Slot 0 holds the offset of the name list, and slot 1+i holds the value offset of the i-th
    // name in that list.
    return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const unsigned char*>(record) + kHeaderSize);
}

const unsigned char* RecordBytes(const ErrorRecord* record) { return reinterpret_cast<const unsigned char*>(record); }

// The value of the named field, or null; its first byte is the type letter.
const unsigned char* FindParsedValue(const ErrorRecord* record, const char* name, char letter) {
    // The position of the matching name in the list selects its offset slot; for list "code,path",
    // "path" is index 1 and is read through offsets[2]. A name stored under a different type
    // letter gives null, and the search stops there.
    if (!name) return nullptr;
    const std::uint32_t* offsets = ValueOffsets(record);
    const char* list = reinterpret_cast<const char*>(RecordBytes(record) + offsets[0]);
    std::size_t nameLength = std::strlen(name);
    std::size_t index = 0;
    for (const char* cursor = list; *cursor;) {
        const char* end = std::strchr(cursor, ',');
        // The last name has no trailing comma, so its length runs up to the list terminator.
        std::size_t length = end ? static_cast<std::size_t>(end - cursor) : std::strlen(cursor);
        if (length == nameLength && std::memcmp(cursor, name, length) == 0) {
            const unsigned char* value = RecordBytes(record) + offsets[1 + index];
            return *value == static_cast<unsigned char>(letter) ? value : nullptr;
        }
        ++index;
        if (!end) break;
        cursor = end + 1;
    }
    return nullptr;
}

// A missing field, or one of another type, reads as 0, the same as a stored zero.
std::uint64_t ParsedNumberField(const ErrorRecord* record, const char* name) {
    const unsigned char* value = FindParsedValue(record, name, 'N');
    if (!value) return 0;
    // The eight bytes after the letter are the little-endian value, copied unchanged from the
    // blob.
    return GetLe64(value + 1);
}

const char* ParsedAsciiField(const ErrorRecord* record, const char* name) {
    const unsigned char* value = FindParsedValue(record, name, 'A');
    return value ? reinterpret_cast<const char*>(value + 1) : nullptr;
}

// BuildParsedRecord pads so that the letter sits at an odd offset, which puts the UTF-16 data
// after it at an even offset.
const char16_t* ParsedWideField(const ErrorRecord* record, const char* name) {
    const unsigned char* value = FindParsedValue(record, name, 'W');
    return value ? reinterpret_cast<const char16_t*>(value + 1) : nullptr;
}

const char* ParsedFieldNames(const ErrorRecord* record) {
    return reinterpret_cast<const char*>(RecordBytes(record) + ValueOffsets(record)[0]);
}

// Text, destruction and cloning go to the shared helpers, and field lookups go to the
// parsed-layout readers above.
const ErrorRecordType kParsedType = {DestroyErrorRecord, CloneErrorRecord, GetUtf16RecordText, ParsedNumberField,
                                     ParsedAsciiField,   ParsedWideField,  ParsedFieldNames};

void AppendByte(Buffer& buffer, unsigned char byte) { buffer.Append(&byte, 1); }

void AppendLe32(Buffer& buffer, std::uint32_t value) {
    unsigned char out[4];
    PutLe32(out, value);
    buffer.Append(out, sizeof out);
}

void AppendLe64(Buffer& buffer, std::uint64_t value) {
    unsigned char out[8];
    PutLe64(out, value);
    buffer.Append(out, sizeof out);
}

// The terminating zero is written too, because the reader uses it as the value delimiter.
void AppendZeroTerminated(Buffer& buffer, const std::string& text) { buffer.Append(text.c_str(), text.size() + 1); }

// Nodes of a std::set never move on insert and nothing here erases them, so the c_str pointers
// handed out stay valid while the static registry lives.
struct SourceNameRegistry {
    Mutex mutex;
    std::set<std::string> names;
};

SourceNameRegistry& Registry() {
    static SourceNameRegistry registry;
    return registry;
}
// Created at static initialisation, before any blob can be parsed.
[[maybe_unused]] SourceNameRegistry& g_registryAtStart = Registry();

// `data` points into the caller's blob and nothing is copied, so fields must be consumed before
// those bytes go away.
struct BlobField {
    std::string name;
    char letter;
    const unsigned char* data;  // after the letter
    std::size_t length;         // data bytes without the terminator
};

// The search is bounded by `end`, so a missing terminator gives null instead of reading past the
// blob.
const unsigned char* FindZero(const unsigned char* from, const unsigned char* end) {
    return static_cast<const unsigned char*>(std::memchr(from, 0, static_cast<std::size_t>(end - from)));
}

// Builds one parsed record, or null when a field cannot be converted.
ErrorRecord* BuildParsedRecord(ErrorKind kind, LocationCode location, const String& text,
                               const std::vector<BlobField>& fields) {
    // Only the typed pairs $file/A, $func/A and $line/N move into the record header and get no
    // name or value slot. A "$line" sent with letter A stays an ordinary field.
    std::vector<const BlobField*> ordinary;
    for (const BlobField& field : fields) {
        bool site = (field.name == "$file" && field.letter == 'A') || (field.name == "$func" && field.letter == 'A') ||
                    (field.name == "$line" && field.letter == 'N');
        if (!site) ordinary.push_back(&field);
    }
    DynamicBuffer buffer;
    // Zeroed space is reserved for the header, the list-offset slot and one offset per ordinary
    // field; with two fields that is the header plus 12 bytes. WriteAt fills these slots once the
    // positions are known.
    buffer.Append(nullptr, kHeaderSize + 4 * (1 + ordinary.size()));
    // The text comes right after the offset table, and its offset becomes record->text; being
    // below `size`, it is read as an inline text.
    std::size_t textOffset = buffer.GetSize();
    buffer.Append(text.c_str(), (text.size() + 1) * sizeof(char16_t));
    std::uint32_t listOffset = static_cast<std::uint32_t>(buffer.GetSize());
    std::string list;
    // Names join in the order of `ordinary`, which is the same order the second loop uses to
    // assign value slots.
    for (const BlobField* field : ordinary) list += (list.empty() ? "" : ",") + field->name;
    AppendZeroTerminated(buffer, list);
    buffer.WriteAt(kHeaderSize, &listOffset, 4);

    const char* file = nullptr;
    const char* function = nullptr;
    std::uint32_t line = 0;
    std::size_t index = 0;
    // This loop skips the same site fields as the first one, so `index` matches each name's
    // position in the list.
    for (const BlobField& field : fields) {
        std::string value(reinterpret_cast<const char*>(field.data), field.length);
        if (field.name == "$file" && field.letter == 'A') {
            file = InternSourceName(value.c_str());
            continue;
        }
        if (field.name == "$func" && field.letter == 'A') {
            function = InternSourceName(value.c_str());
            continue;
        }
        if (field.name == "$line" && field.letter == 'N') {
            // The 64-bit value is narrowed to the header's 32-bit line.
            line = static_cast<std::uint32_t>(GetLe64(field.data));
            continue;
        }
        if (field.letter == 'W' && buffer.GetSize() % 2 == 0) buffer.Append(nullptr, 1);  // keeps UTF-16 aligned
        std::uint32_t offset = static_cast<std::uint32_t>(buffer.GetSize());
        buffer.WriteAt(kHeaderSize + 4 * (1 + index), &offset, 4);
        ++index;
        AppendByte(buffer, static_cast<unsigned char>(field.letter));
        if (field.letter == 'N') {
            buffer.Append(field.data, 8);
        } else if (field.letter == 'A') {
            AppendZeroTerminated(buffer, value);
        } else {
            String wide;
            // Keep mode treats encoded lone surrogates the same way as the record text. A failed
            // conversion returns null, and DeserializeError stops at that record.
            if (!Utf8ToUtf16(wide, value.c_str(), value.size(), EncodedSurrogates::Keep)) return nullptr;
            buffer.Append(wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
        }
    }

    std::size_t size = buffer.GetSize();
    // AllocateErrorRecord fills the header from the site and sets the refcount to 1. Only the
    // bytes after the header are copied, so the scratch header in the buffer is thrown away.
    ErrorRecord* record = AllocateErrorRecord(size, kind, &kParsedType, ErrorSite{location, file, function, line});
    if (!record) throw std::bad_alloc();
    std::memcpy(reinterpret_cast<unsigned char*>(record) + kHeaderSize, buffer.Data() + kHeaderSize,
                size - kHeaderSize);
    record->text = textOffset;
    return record;
}

}  // namespace

DynamicBuffer::~DynamicBuffer() { std::free(data_); }

// Capacity grows to the larger of one and a half times the old capacity or exactly what is needed.
// With capacity 100 and 90 used, appending 20 gives max(150, 110) = 150; from empty the first
// block is exactly n. Failure throws, so every return is true.
bool DynamicBuffer::Append(const void* data, std::size_t n) {
    if (n > capacity_ - used_) {
        std::size_t grown = capacity_ + capacity_ / 2;
        std::size_t needed = used_ + n;
        std::size_t capacity = needed > grown ? needed : grown;
        void* block = std::realloc(data_, capacity);
        if (!block) throw std::bad_alloc();
        data_ = static_cast<unsigned char*>(block);
        capacity_ = capacity;
    }
    if (data)
        std::memcpy(data_ + used_, data, n);
    else if (n)
        std::memset(data_ + used_, 0, n);
    used_ += n;
    return true;
}

void DynamicBuffer::WriteAt(std::size_t offset, const void* data, std::size_t n) {
    // A write that does not fit inside the bytes already appended is ignored, so slots must be
    // appended as zeros before they are filled. Comparing n against used_ - offset avoids
    // overflowing offset + n.
    if (offset > used_ || n > used_ - offset) return;
    std::memcpy(data_ + offset, data, n);
}

// The buffer is left empty, so the destructor frees null.
unsigned char* DynamicBuffer::Release() noexcept {
    unsigned char* data = data_;
    data_ = nullptr;
    used_ = capacity_ = 0;
    return data;
}

void WriteErrorChain(Buffer& buffer, const ErrorRecord* head) {
    const unsigned char version = 1;
    if (!buffer.Append(&version, 1)) return;
    // Each record is written as kind (4 bytes LE), location (8 bytes LE), UTF-8 text with
    // terminator, then its fields and an empty name. No end-of-chain marker follows the last
    // record.
    for (const ErrorRecord* record = head; record; record = record->next) {
        AppendLe32(buffer, record->kind);
        AppendLe64(buffer, record->location);
        String text;
        record->type->GetText(text, record);
        std::string utf8;
        Utf16ToUtf8(utf8, text.data(), text.size());
        AppendZeroTerminated(buffer, utf8);

        for (const std::string& name : GetFieldNameList(record)) {
            AppendZeroTerminated(buffer, name);
            // The type is found by trying ASCII, then wide, and otherwise treating the field as a
            // number, so a field giving null for both is written as N with whatever GetNumberField
            // returns.
            if (const char* ascii = record->type->GetAsciiField(record, name.c_str())) {
                AppendByte(buffer, 'A');
                AppendZeroTerminated(buffer, ascii);
            } else if (const char16_t* wide = record->type->GetWideField(record, name.c_str())) {
                AppendByte(buffer, 'W');
                std::string value;
                Utf16ToUtf8(value, wide);
                AppendZeroTerminated(buffer, value);
            } else {
                AppendByte(buffer, 'N');
                AppendLe64(buffer, record->type->GetNumberField(record, name.c_str()));
            }
        }
        if (record->file) {
            AppendZeroTerminated(buffer, "$file");
            AppendByte(buffer, 'A');
            AppendZeroTerminated(buffer, record->file);
        }
        if (record->function) {
            AppendZeroTerminated(buffer, "$func");
            AppendByte(buffer, 'A');
            AppendZeroTerminated(buffer, record->function);
        }
        if (record->line != 0) {
            AppendZeroTerminated(buffer, "$line");
            AppendByte(buffer, 'N');
            AppendLe64(buffer, record->line);
        }
        if (!buffer.Append("", 1)) return;
    }
}

// An empty error (null chain) serialises to the single version byte.
ErrorBlob SerializeError(const Error& error) {
    DynamicBuffer buffer;
    WriteErrorChain(buffer, error.chain);
    ErrorBlob blob;
    blob.size = buffer.GetSize();
    blob.bytes.reset(new unsigned char[blob.size]);
    std::memcpy(blob.bytes.get(), buffer.Data(), blob.size);
    return blob;
}

Error DeserializeError(const unsigned char* bytes, std::size_t size) {
    // 13 bytes is the version byte plus the 4-byte kind and 8-byte location, the least that can
    // hold a record start. Anything shorter, or any other version, gives the empty error.
    if (!bytes || size < 13 || bytes[0] != 1) return Error();
    const unsigned char* end = bytes + size;
    const unsigned char* cursor = bytes + 1;
    Error result;
    ErrorRecord* last = nullptr;
    // A tail shorter than 12 bytes, or a kind of 0, ends the chain quietly.
    while (static_cast<std::size_t>(end - cursor) >= 12) {
        ErrorKind kind = GetLe32(cursor);
        if (kind == 0) break;
        LocationCode location = GetLe64(cursor + 4);
        cursor += 12;
        const unsigned char* textEnd = FindZero(cursor, end);
        if (!textEnd) break;
        String text;
        // The writer keeps a lone surrogate of a text as its three bytes; the
        // text form of the parsed error must read as the original's.
        if (!Utf8ToUtf16(text, reinterpret_cast<const char*>(cursor), static_cast<std::size_t>(textEnd - cursor),
                         EncodedSurrogates::Keep))
            break;
        cursor = textEnd + 1;

        std::vector<BlobField> fields;
        bool complete = false;
        while (cursor < end) {
            const unsigned char* nameEnd = FindZero(cursor, end);
            if (!nameEnd) break;
            if (nameEnd == cursor) {  // the record's end byte
                cursor = nameEnd + 1;
                complete = true;
                break;
            }
            BlobField field{std::string(reinterpret_cast<const char*>(cursor), static_cast<std::size_t>(nameEnd - cursor)), 0, nullptr, 0};
            // Parsed records keep their names as one comma-separated list with
            // one value offset per name; a comma inside a name would split it
            // into more names than there are values.
            if (field.name.find(',') != std::string::npos) break;
            const unsigned char* letter = nameEnd + 1;
            if (letter >= end) break;
            field.letter = static_cast<char>(*letter);
            field.data = letter + 1;
            if (field.letter == 'N') {
                if (end - field.data < 8) break;
                field.length = 8;
                cursor = field.data + 8;
            } else if (field.letter == 'A' || field.letter == 'W') {
                // The letter may be the blob's last byte, so `data` can equal `end`; FindZero then
                // gets no range to search.
                const unsigned char* valueEnd = field.data < end ? FindZero(field.data, end) : nullptr;
                if (!valueEnd) break;
                field.length = static_cast<std::size_t>(valueEnd - field.data);
                cursor = valueEnd + 1;
            } else {
                break;
            }
            fields.push_back(std::move(field));
        }
        // A record cut off, with an unknown letter or a short value, is dropped along with
        // everything after it; records already linked stay in the result.
        if (!complete) break;
        ErrorRecord* record = BuildParsedRecord(kind, location, text, fields);
        if (!record) break;
        // The first record's single reference goes to `result`, and each later one is owned
        // through the previous record's `next`.
        if (last)
            last->next = record;
        else
            result = Error::Adopt(record);
        last = record;
    }
    return result;
}

const char* InternSourceName(const char* name) {
    SourceNameRegistry& registry = Registry();
    MutexLock lock(registry.mutex);
    // insert returns the existing node for a name already present, so equal names share one
    // pointer; the lock serialises access to the set.
    return registry.names.insert(name).first->c_str();
}

}  // namespace Common
