/*
 * Each accessor checks the value's JSON type and range and otherwise throws WorldStateError
 * through Fail, so a loader reads one field after another with no checks of its own, and the first
 * bad field ends the load. The `field` argument is the dotted path of the enclosing object, and
 * the key is appended to it in the message.
 */
#pragma once
// Reads the state file's fields, naming the file and the field of anything
// that does not fit.
#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

#include "emulated_sense.h"
#include "world_state.h"

namespace ToolAdapter {

// Written by the saver wherever a reference is empty, such as a slot with no cartridge, and
// accepted by Index as "nothing".
inline constexpr Json::Int64 kNoIndex = -1;

class StateReader {
public:
    explicit StateReader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void Fail(const std::string& field, const std::string& problem) const {
        // A message reads "file: field: problem", for example "state.json: devices.a.threaded:
        // expected true or false".
        throw WorldStateError(file_ + ": " + field + ": " + problem);
    }

    const Json::Value& Member(const Json::Value& object, const std::string& key, const std::string& field) const {
        if (!object.isObject()) Fail(field, "expected an object");
        if (!object.isMember(key)) Fail(field + "." + key, "missing");
        return object[key];
    }

    std::uint64_t Number(const Json::Value& object, const std::string& key, const std::string& field) const {
        const Json::Value& value = Member(object, key, field);
        // Only non-negative integers that fit 64 bits pass; a negative number fails here instead
        // of wrapping around.
        if (!value.isUInt64()) Fail(field + "." + key, "expected a number");
        return value.asUInt64();
    }

    bool Flag(const Json::Value& object, const std::string& key, const std::string& field) const {
        const Json::Value& value = Member(object, key, field);
        if (!value.isBool()) Fail(field + "." + key, "expected true or false");
        return value.asBool();
    }

    // An index into `limit` things, or nothing for -1.
    std::optional<std::size_t> Index(const Json::Value& object, const std::string& key, const std::string& field,
                                     std::size_t limit) const {
        const Json::Value& value = Member(object, key, field);
        // The -1 is tested as a signed value first, because the unsigned check that follows would
        // reject it.
        if (value.isInt64() && value.asInt64() == kNoIndex) return std::nullopt;
        // With limit 3, the values 0, 1 and 2 pass and 3 fails; with limit 0, only -1 is accepted.
        if (!value.isUInt64() || value.asUInt64() >= limit)
            Fail(field + "." + key, "expected -1 or an index below " + std::to_string(limit));
        return static_cast<std::size_t>(value.asUInt64());
    }

    const Json::Value& List(const Json::Value& object, const std::string& key, const std::string& field) const {
        const Json::Value& value = Member(object, key, field);
        if (!value.isArray()) Fail(field + "." + key, "expected an array");
        return value;
    }

    Emulator::SenseCode Code(const Json::Value& value, const std::string& field) const {
        if (!value.isArray() || value.size() != 3) Fail(field, "expected [key, asc, ascq]");
        std::uint8_t bytes[3];
        for (Json::ArrayIndex i = 0; i < 3; ++i) {
            // A value above 255 fails rather than being cut down to a byte.
            if (!value[i].isUInt() || value[i].asUInt() > 255) Fail(field, "expected bytes");
            bytes[i] = static_cast<std::uint8_t>(value[i].asUInt());
        }
        return Emulator::SenseCode{bytes[0], bytes[1], bytes[2]};
    }

private:
    std::string file_;
};

}  // namespace ToolAdapter
