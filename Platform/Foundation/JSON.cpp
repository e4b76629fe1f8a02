#include "Foundation/JSON.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace fnd {

namespace {

using Json = nlohmann::json;

// Deeper documents are refused: converting them (and freeing them) recurses once per level.
constexpr int kMaxJSONNesting = 512;

Error jsonWriteError(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kPropertyListWriteInvalidError,
                                  "The value couldn't be written as JSON: " + reason);
}

struct TooDeep {};

Value toValue(const Json& json) {
    switch (json.type()) {
    case Json::value_t::null:
        return Value();
    case Json::value_t::boolean:
        return Value(json.get<bool>());
    case Json::value_t::number_integer:
        return Value(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Value(static_cast<double>(u));
        }
        return Value(static_cast<std::int64_t>(u));
    }
    case Json::value_t::number_float:
        return Value(json.get<double>());
    case Json::value_t::string:
        return Value(json.get_ref<const std::string&>());
    case Json::value_t::array: {
        Array array;
        array.reserve(json.size());
        for (const Json& element : json) {
            array.push_back(toValue(element));
        }
        return Value(std::move(array));
    }
    case Json::value_t::object: {
        Dictionary dictionary;
        for (const auto& [key, element] : json.items()) {
            dictionary[key] = toValue(element);
        }
        return Value(std::move(dictionary));
    }
    default:
        return Value();
    }
}

// Builds the JSON tree; returns false (with the reason) on a value that has no JSON form.
bool toJson(const Value& value, Json& out, std::string* reason) {
    switch (value.type()) {
    case Value::Type::Null:
        out = nullptr;
        return true;
    case Value::Type::Bool:
        out = *value.getBool();
        return true;
    case Value::Type::Integer:
        out = *value.getInteger();
        return true;
    case Value::Type::Real:
        if (!std::isfinite(*value.getReal())) {
            *reason = "infinite or NaN number";
            return false;
        }
        out = *value.getReal();
        return true;
    case Value::Type::String:
        out = *value.getString();
        return true;
    case Value::Type::Data:
        *reason = "data has no JSON form";
        return false;
    case Value::Type::Date:
        *reason = "a date has no JSON form";
        return false;
    case Value::Type::Array: {
        out = Json::array();
        for (const Value& element : *value.getArray()) {
            Json item;
            if (!toJson(element, item, reason)) {
                return false;
            }
            out.push_back(std::move(item));
        }
        return true;
    }
    case Value::Type::Dictionary: {
        out = Json::object();
        for (const auto& [key, element] : *value.getDictionary()) {
            Json item;
            if (!toJson(element, item, reason)) {
                return false;
            }
            out[key] = std::move(item);
        }
        return true;
    }
    }
    return false;
}

} // namespace

std::optional<Value> jsonFromData(const Data& data, Error* error) {
    try {
        // The callback sees each nesting level as the parser enters it, so deep input stops early.
        auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxJSONNesting) {
                throw TooDeep{};
            }
            return true;
        };
        Json json = Json::parse(data.begin(), data.end(), limitDepth);
        return toValue(json);
    } catch (const TooDeep&) {
        setError(error, Error::corruptData("JSON nested too deeply"));
    } catch (const Json::exception& e) {
        setError(error, Error::corruptData(e.what()));
    }
    return std::nullopt;
}

std::optional<Data> dataFromJSON(const Value& value, bool pretty, Error* error) {
    Json json;
    std::string reason;
    if (!toJson(value, json, &reason)) {
        setError(error, jsonWriteError(reason));
        return std::nullopt;
    }
    try {
        // Strict error handling: text that is not UTF-8 is refused rather than altered.
        const std::string text = json.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::strict);
        return Data(text.begin(), text.end());
    } catch (const Json::exception& e) {
        setError(error, jsonWriteError(e.what()));
        return std::nullopt;
    }
}

} // namespace fnd
