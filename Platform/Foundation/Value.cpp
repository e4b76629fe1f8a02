#include "Foundation/Value.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace fnd {

const Value& nullValue() {
    static const Value null;
    return null;
}

bool Value::boolValue() const {
    switch (type()) {
    case Type::Bool:
        return *getBool();
    case Type::Integer:
        return *getInteger() != 0;
    case Type::Real:
        return *getReal() != 0.0;
    case Type::String: {
        // Like a string object's boolValue: "Y", "y", "T", "t" or a non-zero number after white space.
        const std::string& s = *getString();
        std::size_t i = s.find_first_not_of(" \t\n\r");
        if (i == std::string::npos) {
            return false;
        }
        char c = s[i];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') {
            return true;
        }
        return std::strtod(s.c_str() + i, nullptr) != 0.0;
    }
    default:
        return false;
    }
}

std::int64_t Value::integerValue() const {
    switch (type()) {
    case Type::Bool:
        return *getBool() ? 1 : 0;
    case Type::Integer:
        return *getInteger();
    case Type::Real: {
        // A real outside the 64-bit range (or not a number) has no integer: casting it is undefined, so it
        // saturates, as the string conversion below does, and NaN gives 0.
        const double real = *getReal();
        if (std::isnan(real)) {
            return 0;
        }
        if (real >= 9223372036854775808.0) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (real < -9223372036854775808.0) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(real);
    }
    case Type::String:
        return std::strtoll(getString()->c_str(), nullptr, 10);
    default:
        return 0;
    }
}

double Value::doubleValue() const {
    switch (type()) {
    case Type::Bool:
        return *getBool() ? 1.0 : 0.0;
    case Type::Integer:
        return static_cast<double>(*getInteger());
    case Type::Real:
        return *getReal();
    case Type::String:
        return std::strtod(getString()->c_str(), nullptr);
    default:
        return 0.0;
    }
}

const std::string& Value::stringValue() const {
    static const std::string empty;
    const std::string* s = getString();
    return s ? *s : empty;
}

const Value& Value::operator[](const std::string& key) const {
    const Dictionary* d = getDictionary();
    if (!d) {
        return nullValue();
    }
    auto it = d->find(key);
    return it == d->end() ? nullValue() : it->second;
}

Value& Value::operator[](const std::string& key) {
    if (isNull()) {
        storage_ = Dictionary{};
    }
    Dictionary* d = getDictionary();
    if (!d) {
        throw std::logic_error("Value::operator[] on a value that is not a dictionary");
    }
    return (*d)[key];
}

const Value& Value::at(std::size_t index) const {
    const Array* a = getArray();
    if (!a || index >= a->size()) {
        return nullValue();
    }
    return (*a)[index];
}

std::size_t Value::size() const {
    switch (type()) {
    case Type::String:
        return getString()->size();
    case Type::Data:
        return getData()->size();
    case Type::Array:
        return getArray()->size();
    case Type::Dictionary:
        return getDictionary()->size();
    default:
        return 0;
    }
}

namespace {

void quote(std::ostringstream& out, const std::string& s) {
    out << '"';
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c == '\n') {
            out << "\\n";
        } else {
            out << c;
        }
    }
    out << '"';
}

void describe(std::ostringstream& out, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null:
        out << "null";
        break;
    case Value::Type::Bool:
        out << (*v.getBool() ? "true" : "false");
        break;
    case Value::Type::Integer:
        out << *v.getInteger();
        break;
    case Value::Type::Real:
        out << *v.getReal();
        break;
    case Value::Type::String:
        quote(out, *v.getString());
        break;
    case Value::Type::Data:
        out << "<" << v.getData()->size() << " bytes>";
        break;
    case Value::Type::Date:
        out << "@" << v.getDate()->secondsSinceReferenceDate;
        break;
    case Value::Type::Array: {
        out << '[';
        bool first = true;
        for (const Value& e : *v.getArray()) {
            out << (first ? "" : ", ");
            first = false;
            describe(out, e);
        }
        out << ']';
        break;
    }
    case Value::Type::Dictionary: {
        out << '{';
        bool first = true;
        for (const auto& [k, e] : *v.getDictionary()) {
            out << (first ? "" : ", ");
            first = false;
            quote(out, k);
            out << ": ";
            describe(out, e);
        }
        out << '}';
        break;
    }
    }
}

} // namespace

std::string Value::description() const {
    std::ostringstream out;
    describe(out, *this);
    return out.str();
}

} // namespace fnd
