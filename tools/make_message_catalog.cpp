// Build tool: turns the catalog source (one `Name "text"` line per message) into
// the binary message catalog and a header of MessageId constants.
//
// Catalog layout (little-endian): word 0 the file size, word 1 the format value
// 748, then 747 entries holding each text's offset relative to the entry itself,
// then the zero-terminated UTF-16LE texts. Entries the program does not use all
// point at one shared empty text.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/little_endian.h"

namespace {

constexpr std::uint32_t kFormatValue = 748;
constexpr std::uint32_t kEntryCount = 747;
constexpr std::uint32_t kEntriesStart = 8;

struct Message {
    std::string name;
    std::u16string text;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    std::cerr << where << ": " << what << "\n";
    std::exit(1);
}

void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Decodes the quoted UTF-8 text that starts at `pos` (just after the opening quote).
std::u16string DecodeQuoted(const std::string& line, std::size_t pos, const std::string& where) {
    std::u16string out;
    while (pos < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[pos]);
        if (c == '"') {
            for (std::size_t rest = pos + 1; rest < line.size(); ++rest)
                if (!std::isspace(static_cast<unsigned char>(line[rest])))
                    Fail(where, "text after the closing quote");
            return out;
        }
        if (c == '\\') {
            if (pos + 1 >= line.size()) Fail(where, "escape at end of line");
            char e = line[pos + 1];
            pos += 2;
            switch (e) {
                case 'n': out.push_back(u'\n'); break;
                case 't': out.push_back(u'\t'); break;
                case '"': out.push_back(u'"'); break;
                case '\\': out.push_back(u'\\'); break;
                default: Fail(where, std::string("unknown escape \\") + e);
            }
            continue;
        }
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || pos + extra >= line.size()) Fail(where, "malformed UTF-8");
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            unsigned char cont = static_cast<unsigned char>(line[pos + i]);
            if ((cont & 0xC0) != 0x80) Fail(where, "malformed UTF-8");
            cp = (cp << 6) | (cont & 0x3F);
        }
        AppendCodePoint(out, cp);
        pos += extra + 1;
    }
    Fail(where, "missing closing quote");
}

std::vector<Message> ReadSource(const char* path) {
    std::ifstream in(path);
    if (!in) Fail(path, "cannot open");
    std::vector<Message> messages;
    std::set<std::string> names;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = std::string(path) + ":" + std::to_string(number);
        std::size_t pos = 0;
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        if (pos == line.size() || line[pos] == '#') continue;
        std::size_t nameEnd = pos;
        while (nameEnd < line.size() && (std::isalnum(static_cast<unsigned char>(line[nameEnd])) || line[nameEnd] == '_'))
            ++nameEnd;
        if (nameEnd == pos || std::isdigit(static_cast<unsigned char>(line[pos]))) Fail(where, "expected a name");
        std::string name = line.substr(pos, nameEnd - pos);
        if (!names.insert(name).second) Fail(where, "duplicate name " + name);
        std::size_t quote = nameEnd;
        while (quote < line.size() && std::isspace(static_cast<unsigned char>(line[quote]))) ++quote;
        if (quote >= line.size() || line[quote] != '"') Fail(where, "expected a quoted text after " + name);
        messages.push_back({name, DecodeQuoted(line, quote + 1, where)});
    }
    if (messages.size() > kEntryCount) Fail(path, "more texts than catalog entries");
    return messages;
}

void PutWord(std::string& out, std::size_t at, std::uint32_t value) {
    Common::PutLe32(reinterpret_cast<unsigned char*>(out.data() + at), value);
}

std::string BuildCatalog(const std::vector<Message>& messages) {
    std::string out(kEntriesStart + 4 * kEntryCount, '\0');
    auto appendText = [&out](const std::u16string& text) {
        std::size_t at = out.size();
        for (char16_t unit : text) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
        out.append(2, '\0');
        return at;
    };
    for (std::uint32_t i = 0; i < messages.size(); ++i) {
        std::size_t entry = kEntriesStart + 4 * i;
        PutWord(out, entry, static_cast<std::uint32_t>(appendText(messages[i].text) - entry));
    }
    std::size_t empty = appendText(u"");
    for (std::uint32_t i = static_cast<std::uint32_t>(messages.size()); i < kEntryCount; ++i) {
        std::size_t entry = kEntriesStart + 4 * i;
        PutWord(out, entry, static_cast<std::uint32_t>(empty - entry));
    }
    PutWord(out, 0, static_cast<std::uint32_t>(out.size()));
    PutWord(out, 4, kFormatValue);
    return out;
}

std::string BuildHeader(const std::vector<Message>& messages) {
    std::ostringstream out;
    out << "#pragma once\n// Generated from core/common/message_texts.txt; do not edit.\n"
           "#include \"core/common/message_id.h\"\n\nnamespace Msg {\n";
    for (std::uint32_t i = 0; i < messages.size(); ++i)
        out << "inline constexpr MessageId " << messages[i].name << "{" << kEntriesStart + 4 * i << "u};\n";
    out << "}  // namespace Msg\n";
    return out.str();
}

void WriteIfChanged(const char* path, const std::string& content) {
    {
        std::ifstream old(path, std::ios::binary);
        std::ostringstream current;
        current << old.rdbuf();
        if (old && current.str() == content) return;  // keeps dependants from rebuilding
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) Fail(path, "cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_message_catalog SOURCE CATALOG HEADER\n";
        return 2;
    }
    std::vector<Message> messages = ReadSource(argv[1]);
    WriteIfChanged(argv[2], BuildCatalog(messages));
    WriteIfChanged(argv[3], BuildHeader(messages));
    return 0;
}
