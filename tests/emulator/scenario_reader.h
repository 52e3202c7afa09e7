/*
 * Turns JSON values of a scenario file into typed values, and turns every malformed or
 * out-of-range value into a ScenarioError whose message holds the file name, the dotted field path
 * and the problem. Reader holds only the file name. Each of its getters checks one JSON type and
 * calls Fail, which never returns, so code after a failed check is not reached. Free helpers build
 * sense formats and codes on top of Reader. LoadList walks an optional top-level array and hands
 * each element, with an indexed field name such as "cartridges[2]", to a per-entry loader, which
 * fills the Host.
 */
#pragma once
// Reading scenario files: every problem is reported like bad user input,
// naming the file and the field.
#include <json/json.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_sense.h"
#include "hex_fixture.h"
#include "emulated_host.h"
#include "scenario.h"

namespace Emulator {

// Pairs an errno symbol, as written in a scenario, with its value on the building platform.
struct ErrnoName {
    const char* name;
    int value;
};

// The only names Errno accepts; lookup is a linear scan in this order.
constexpr ErrnoName kErrnoNames[] = {
    {"EACCES", EACCES}, {"EAGAIN", EAGAIN}, {"EBUSY", EBUSY},   {"EFAULT", EFAULT},
    {"EINVAL", EINVAL}, {"EIO", EIO},       {"ENODEV", ENODEV}, {"ENOENT", ENOENT},
    {"ENOMEM", ENOMEM}, {"ENXIO", ENXIO},   {"EPERM", EPERM},   {"ETIMEDOUT", ETIMEDOUT},
};

// Reads one JSON document and reports problems with the file and field named.
class Reader {
public:
    explicit Reader(std::string name) : name_(std::move(name)) {}

    // Every check in the loaders ends here; the message reads "name: field: problem".
    [[noreturn]] void Fail(const std::string& field, const std::string& problem) const {
        throw ScenarioError(name_ + ": " + field + ": " + problem);
    }

    // Rejects a non-object and fails on the first key outside the allowed set, naming it as
    // field.key. It makes no key mandatory; Required does that.
    void CheckKeys(const Json::Value& object, const std::string& field, const std::set<std::string>& allowed) const {
        if (!object.isObject()) Fail(field, "expected an object");
        for (const std::string& key : object.getMemberNames())
            if (!allowed.count(key)) Fail(field + "." + key, "unknown field");
    }

    // The returned reference points into object, so it stays valid only as long as the JSON
    // document does.
    const Json::Value& Required(const Json::Value& object, const std::string& key, const std::string& field) const {
        if (!object.isMember(key)) Fail(field + "." + key, "missing");
        return object[key];
    }

    std::string Text(const Json::Value& value, const std::string& field) const {
        if (!value.isString()) Fail(field, "expected a string");
        return value.asString();
    }

    // Accepts a JSON unsigned integer, or a string of hex digits after a "0x" prefix, and fails on
    // anything else. Decimal strings fail too, because a string without the prefix yields empty
    // digits. Example: "0x1F" gives 31, and then the maximum check applies.
    std::uint64_t Number64(const Json::Value& value, const std::string& field, std::uint64_t maximum) const {
        std::uint64_t number = 0;
        if (value.isString()) {
            const std::string text = value.asString();
            // Digits only: the library call alone would also take signs and blanks.
            const std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : std::string();
            if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Fail(field, "expected a number or a \"0x\" hexadecimal text, got \"" + text + "\"");
            try {
                // stoull throws out_of_range when the digits exceed 64 bits. The digit check above
                // already rules out invalid_argument.
                number = std::stoull(digits, nullptr, 16);
            } catch (const std::out_of_range&) {
                Fail(field, "value " + text + " is above " + std::to_string(maximum));
            }
        } else if (value.isUInt64()) {
            number = value.asUInt64();
        } else if (value.isNumeric()) {
            // The JSON reader keeps what does not fit 64 bits, or is no whole
            // number, as a double: say what is wrong with it.
            const double real = value.asDouble();
            std::ostringstream text;
            text << real;
            // Every numeric value reaching this branch fails. The checks only choose the message:
            // negative first, then fractional, otherwise too large.
            if (real < 0) Fail(field, "value " + text.str() + " is below 0");
            if (std::fmod(real, 1.0) != 0) Fail(field, "value " + text.str() + " is not a whole number");
            Fail(field, "value " + text.str() + " is above " + std::to_string(maximum));
        } else {
            Fail(field, "expected a number");
        }
        // Applies to both the string path and the integer path.
        if (number > maximum) Fail(field, "value " + std::to_string(number) + " is above " + std::to_string(maximum));
        return number;
    }

    std::uint32_t Number(const Json::Value& value, const std::string& field, std::uint64_t maximum) const {
        // The cast keeps the value only when maximum fits in 32 bits. This holds for every caller
        // shown, whose maxima go up to 0xFFFFFFFF.
        return static_cast<std::uint32_t>(Number64(value, field, maximum));
    }

    bool Flag(const Json::Value& value, const std::string& field) const {
        if (!value.isBool()) Fail(field, "expected true or false");
        return value.asBool();
    }

    int Errno(const Json::Value& value, const std::string& field) const {
        // Text fails first when the value is not a string.
        const std::string text = Text(value, field);
        for (const ErrnoName& entry : kErrnoNames)
            if (text == entry.name) return entry.value;
        // Fail never returns, so nothing is returned after the loop.
        Fail(field, "unknown errno name \"" + text + "\"");
    }

    std::vector<std::uint8_t> HexBytes(const Json::Value& value, const std::string& field) const {
        // Splits the text on white space, and each word must be one byte as ParseHexByte reads it.
        // Example: "01 20" gives {0x01, 0x20}.
        std::istringstream words(Text(value, field));
        std::vector<std::uint8_t> bytes;
        std::string word;
        while (words >> word) {
            std::uint8_t byte = 0;
            if (!ParseHexByte(word, byte))
                Fail(field, "expected bytes as two hexadecimal digits each, got \"" + word + "\"");
            bytes.push_back(byte);
        }
        // An empty or all-blank string fails rather than yielding an empty vector.
        if (bytes.empty()) Fail(field, "no bytes");
        return bytes;
    }

private:
    std::string name_;
};

// Only the two exact lower-case words are accepted.
inline SenseFormat ParseSenseFormat(const Reader& reader, const Json::Value& value, const std::string& field) {
    const std::string text = reader.Text(value, field);
    if (text == "fixed") return SenseFormat::Fixed;
    if (text == "descriptor") return SenseFormat::Descriptor;
    reader.Fail(field, "expected \"fixed\" or \"descriptor\"");
}

// {"key": K, "asc": A, "ascq": Q} (and "format", which the caller reads).
inline SenseCode ParseSenseCode(const Reader& reader, const Json::Value& value, const std::string& field) {
    // Braced initialisation evaluates left to right, so a missing or bad key is reported before
    // asc and ascq. The key is limited to 15, the four-bit sense key range; asc and ascq are
    // limited to a byte each.
    return SenseCode{
        static_cast<std::uint8_t>(reader.Number(reader.Required(value, "key", field), field + ".key", 15)),
        static_cast<std::uint8_t>(reader.Number(reader.Required(value, "asc", field), field + ".asc", 255)),
        static_cast<std::uint8_t>(reader.Number(reader.Required(value, "ascq", field), field + ".ascq", 255))};
}

// Loads the parts of a scenario that describe the world around the devices.
void LoadLibraries(Host& host, const Reader& reader, const Json::Value& root);
void LoadCartridges(Host& host, const Reader& reader, const Json::Value& root);
void LoadEvents(Host& host, const Reader& reader, const Json::Value& root);
void LoadTapeFaults(Host& host, const Reader& reader, const Json::Value& root);

// The named device, or a failure naming the field.
std::shared_ptr<EmulatedDevice> NamedDevice(Host& host, const Reader& reader, const Json::Value& value,
                                            const std::string& field);

// Calls `load` on every entry of the array root[key], if there is one.
template <typename Load>
void LoadList(Host& host, const Reader& reader, const Json::Value& root, const char* key, Load load) {
    // An absent key means an empty list, not an error.
    if (!root.isMember(key)) return;
    const Json::Value& list = root[key];
    if (!list.isArray()) reader.Fail(key, "expected an array");
    // Each entry gets its own field name; for example, the third entry of "events" is "events[2]".
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
        load(host, reader, list[i], std::string(key) + "[" + std::to_string(i) + "]");
}

}  // namespace Emulator
