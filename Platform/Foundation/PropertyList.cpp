/*
 * Converts property lists to and from Value by way of libplist's node tree, and reads and writes
 * them as files. Incoming bytes first pass a structural check, chosen by their form, because the
 * library's readers recurse; only then are they parsed, copied node by node into a Value, and the
 * tree is freed. Outgoing values take the reverse path: a tree is built, serialised into a library
 * buffer and copied into Data. The functions share no mutable state; a failure yields an empty
 * result, with the reason going out through the error pointer.
 */
#include "Foundation/PropertyList.h"

#include "Foundation/TextEncoding.h"

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd {

namespace {

// Deeper nesting than this is refused before the library sees it: its readers recurse once per level
// and overflow the stack on hostile input.
constexpr int kMaxPropertyListNesting = 512;
// Binary property lists can share objects; a chain of arrays that each reference the next one twice
// expands exponentially. Documents whose expanded tree would exceed this many nodes are refused.
constexpr std::uint64_t kMaxExpandedNodes = 1u << 24;

Error propertyListWriteError(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kPropertyListWriteInvalidError,
                                  "The value couldn't be written as a property list: " + reason);
}

// plist_t is an untyped pointer, so unique_ptr needs this deleter. Freeing a node also frees
// everything below it, which is why only the root of a tree may be held this way.
struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Text the library can store whole: its strings end at a NUL, so one would cut the rest off.
bool isStorableText(const std::string& s) {
    return s.find('\0') == std::string::npos && isValidUTF8(s);
}

// --- Structural checks made before handing bytes to the library ---

// Nesting depth of the array and dictionary elements of an XML property list. Comments, CDATA sections
// and processing instructions are skipped; text cannot hold a raw '<'.
bool xmlNestingIsBounded(const Data& data) {
    // One forward scan keeps a running count of open containers without building a tree. For
    // <array><array/></array> the count goes 1, stays 1 at the self-closing tag, and returns to 0.
    // The 512th open level is accepted and the 513th refused.
    const char* p = reinterpret_cast<const char*>(data.data());
    const std::size_t n = data.size();
    std::string_view text(p, n);
    int depth = 0;
    std::size_t i = 0;
    auto startsWith = [&](std::size_t at, std::string_view what) { return text.substr(at, what.size()) == what; };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        // Comments and CDATA are jumped over as a whole, since container tags written inside them
        // open nothing and would upset the count. An unterminated one moves the position to the
        // end, which stops the scan.
        if (startsWith(i, "<!--")) {
            std::size_t end = text.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (startsWith(i, "<![CDATA[")) {
            std::size_t end = text.find("]]>", i + 9);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        const bool closing = startsWith(i, "</");
        const std::size_t nameStart = i + (closing ? 2 : 1);
        const bool container = startsWith(nameStart, "array") || startsWith(nameStart, "dict");
        const std::size_t end = text.find('>', i);
        if (end == std::string_view::npos) {
            break; // truncated: the library reports it
        }
        if (container) {
            const bool selfClosing = text[end - 1] == '/';
            if (closing) {
                --depth;
            } else if (!selfClosing && ++depth > kMaxPropertyListNesting) {
                return false;
            }
        }
        i = end + 1;
    }
    return true;
}

// Reads `size` bytes, most significant first: 01 2C gives 1 * 256 + 44 = 300. The caller makes
// sure that the bytes exist and that size is at most 8, the width of the result.
std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < size; ++k) {
        v = (v << 8) | p[k];
    }
    return v;
}

// Checks the object graph of a binary property list: well-formed trailer and offset table, references
// in range, no cycles, bounded depth and bounded expanded size. The library parses the objects themselves.
bool binaryStructureIsSound(const Data& data, std::string* reason) {
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    // Room for the 8-byte header and the 32-byte trailer; without it the trailer pointer below
    // would fall before the buffer.
    if (n < 8 + 32) {
        *reason = "truncated binary property list";
        return false;
    }
    const std::uint8_t* trailer = p + n - 32;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const std::uint64_t count = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::uint64_t objectsEnd = n - 32;
    // Dividing the space instead of multiplying the count keeps a huge count from wrapping past
    // the test. In a 100-byte file objectsEnd is 68; with the table at 60 and 1-byte offsets, at
    // most 8 objects pass. This also ties the size of the per-object vectors below to the file
    // size.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
        tableOffset < 8 || tableOffset > objectsEnd || count > (objectsEnd - tableOffset) / offsetSize) {
        *reason = "damaged binary property list trailer";
        return false;
    }
    // Valid only for object numbers below count: the trailer check has shown that just that many
    // entries fit. Both `top` and the collected references are tested against count before they
    // get here.
    auto offsetOf = [&](std::uint64_t object) {
        return readBigEndian(p + tableOffset + object * offsetSize, offsetSize);
    };

    // The references held by a container object, or false when the object is damaged.
    auto children = [&](std::uint64_t object, std::vector<std::uint64_t>& refs) {
        refs.clear();
        const std::uint64_t offset = offsetOf(object);
        // Objects lie between the 8-byte header and the offset table, so an offset outside that
        // range is damage. It also guarantees that the marker byte can be read.
        if (offset < 8 || offset >= tableOffset) {
            return false;
        }
        const std::uint8_t marker = p[offset];
        const unsigned kind = marker >> 4;
        // Only arrays (A), sets (C) and dictionaries (D) hold references. Other kinds are leaves
        // for this walk and leave refs empty.
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return true;
        }
        std::uint64_t items = marker & 0x0F;
        std::uint64_t pos = offset + 1;
        // A low nibble of 15 means the count follows as an integer object, whose own low nibble
        // gives the size as a power of two. DF 10 14 is a dictionary with a 1-byte count of 20, so
        // 40 references start three bytes after the marker.
        if (items == 0x0F) {
            if (pos >= tableOffset || (p[pos] & 0xF0) != 0x10 || (p[pos] & 0x0F) > 3) {
                return false;
            }
            const unsigned size = 1u << (p[pos] & 0x0F);
            if (pos + 1 + size > tableOffset) {
                return false;
            }
            items = readBigEndian(p + pos + 1, size);
            pos += 1 + size;
        }
        // A dictionary stores one reference for the key and one for the value of each entry.
        const std::uint64_t refCount = kind == 0xD ? items * 2 : items;
        // The first test rejects counts so large that doubling them could wrap. In the second, pos
        // is never beyond tableOffset here, so the subtraction cannot go below zero.
        if (items > tableOffset || refCount > (tableOffset - pos) / refSize) {
            return false;
        }
        for (std::uint64_t k = 0; k < refCount; ++k) {
            const std::uint64_t ref = readBigEndian(p + pos + k * refSize, refSize);
            if (ref >= count) {
                return false;
            }
            refs.push_back(ref);
        }
        return true;
    };

    // Depth-first walk without recursion; each object is expanded once and its results are memoised.
    enum : std::uint8_t { Unvisited, Open, Done };
    std::vector<std::uint8_t> state(count, Unvisited);
    std::vector<int> depth(count, 0);
    std::vector<std::uint64_t> weight(count, 0);
    // One object on the current path: its references and the index of the next one to visit. The
    // explicit stack replaces recursion, so deep input cannot exhaust the thread's stack here.
    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> refs;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    // Puts an object on the path and marks it Open until its references are all done. The stack
    // limit stops a long chain on the way down, before any depth has been computed.
    auto open = [&](std::uint64_t object) {
        Frame frame{object, {}, 0};
        if (!children(object, frame.refs)) {
            *reason = "damaged binary property list object";
            return false;
        }
        state[object] = Open;
        stack.push_back(std::move(frame));
        if (stack.size() > static_cast<std::size_t>(kMaxPropertyListNesting)) {
            *reason = "property list nested too deeply";
            return false;
        }
        return true;
    };
    if (!open(top)) {
        return false;
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.refs.size()) {
            // The child number is copied and the index advanced before open() runs, because open()
            // may grow the stack vector and leave `frame` dangling. The loop fetches the frame
            // again on its next turn.
            const std::uint64_t child = frame.refs[frame.next++];
            // Open objects are exactly those on the current path, so meeting one again is a cycle.
            // A Done child is merely shared: it is not walked again, and its stored depth and
            // weight are used.
            if (state[child] == Open) {
                *reason = "property list refers to itself";
                return false;
            }
            if (state[child] == Unvisited && !open(child)) {
                return false;
            }
            continue;
        }
        // All references are Done by now, so the results can be combined: a leaf has depth 0 and
        // weight 1, a container one level more than its deepest child and one node more than their
        // summed weights.
        int d = 0;
        std::uint64_t w = 1;
        for (std::uint64_t child : frame.refs) {
            d = std::max(d, depth[child] + 1);
            w += weight[child];
            // Shared children count once per reference. Where each array names the next one twice,
            // weights run 1, 3, 7, 15; 23 such arrays above a leaf give 2^24 - 1 and pass, 24 are
            // refused. Testing after each addition also keeps the sum from overflowing.
            if (w > kMaxExpandedNodes) {
                *reason = "property list too large once expanded";
                return false;
            }
        }
        // The stack limit alone does not see everything: a Done child is never pushed again, so a
        // deep shared part reached by a longer path shows only in the stored depths.
        if (d > kMaxPropertyListNesting) {
            *reason = "property list nested too deeply";
            return false;
        }
        depth[frame.object] = d;
        weight[frame.object] = w;
        state[frame.object] = Done;
        stack.pop_back();
    }
    return true;
}

// --- Conversion ---

std::optional<Value> toValue(plist_t node, int level, Error* error) {
    // The root is level 0. The nodes visited stay owned by the tree, so everything taken from them
    // is copied into the Value.
    if (level > kMaxPropertyListNesting) {
        setError(error, Error::corruptData("property list nested too deeply"));
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        // The library keeps integers as 64 bits; negative values are their two's complement.
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* d = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(d);
        return Value(Data(bytes, bytes + (d ? length : 0)));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0;
        std::int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The library hands out whole seconds truncated toward zero and the size of the fraction, so the
        // fraction takes the sign of the seconds. (A date less than a second before the reference date
        // therefore reads as the same distance after it: the sign is lost in the library.)
        const double fraction = static_cast<double>(usec) / 1e6;
        return Value(Date{sec < 0 ? sec - fraction : sec + fraction});
    }
    case PLIST_UID: {
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        // toPlist() has no counterpart for this form: written again, the value becomes an ordinary
        // dictionary with an integer entry.
        return Value(Dictionary{{"CF$UID", Value(static_cast<std::int64_t>(uid))}});
    }
    case PLIST_ARRAY: {
        Array array;
        const std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto element = toValue(plist_array_get_item(node, i), level + 1, error);
            if (!element) {
                return std::nullopt;
            }
            array.push_back(std::move(*element));
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dictionary dictionary;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::optional<Value> result;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the dictionary. Only here is the result filled in, so
            // leaving the loop after a failed element returns nullopt while still freeing the
            // iterator.
            if (!item) {
                std::free(key);
                result = Value(std::move(dictionary));
                break;
            }
            std::string name(key ? key : "");
            // The key is a copy handed to the caller and must be freed on each turn, whereas the
            // item still belongs to the tree.
            std::free(key);
            auto element = toValue(item, level + 1, error);
            if (!element) {
                break;
            }
            dictionary[name] = std::move(*element);
        }
        std::free(it);
        return result;
    }
    default:
        setError(error, Error::corruptData("unknown property list object"));
        return std::nullopt;
    }
}

// Returns a new node that the caller owns, or null with the error set. A failure deep inside
// travels up through each level, and the containers built so far are freed on the way.
plist_t toPlist(const Value& value, Error* error) {
    switch (value.type()) {
    case Value::Type::Null:
        setError(error, propertyListWriteError("null has no property list form"));
        return nullptr;
    case Value::Type::Bool:
        return plist_new_bool(*value.getBool() ? 1 : 0);
    case Value::Type::Integer:
        // Negative values are written as signed integers by the library.
        return plist_new_uint(static_cast<std::uint64_t>(*value.getInteger()));
    case Value::Type::Real:
        return plist_new_real(*value.getReal());
    case Value::Type::String:
        if (!isStorableText(*value.getString())) {
            setError(error, propertyListWriteError("string is not valid UTF-8 text or holds a NUL"));
            return nullptr;
        }
        return plist_new_string(value.getString()->c_str());
    case Value::Type::Data: {
        const Data& d = *value.getData();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
        const double t = value.getDate()->secondsSinceReferenceDate;
        // Rounding down keeps the microseconds from being negative: -1.25 becomes -2 seconds and
        // 750000 microseconds.
        double whole = std::floor(t);
        double usec = std::round((t - whole) * 1e6);
        // Rounding can reach a full second, which has to be carried: 0.9999996 gives 1000000
        // microseconds and becomes 1 second and 0.
        if (usec >= 1e6) {
            whole += 1;
            usec = 0;
        }
        // Has to come before the casts below, since converting NaN or an out-of-range double to an
        // integer is undefined. The test uses the carried seconds, so a date rounded up past the
        // limit is refused too.
        if (!std::isfinite(t) || whole < std::numeric_limits<std::int32_t>::min() ||
            whole > std::numeric_limits<std::int32_t>::max()) {
            setError(error, propertyListWriteError("date out of the representable range"));
            return nullptr;
        }
        return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(usec));
    }
    case Value::Type::Array: {
        PlistPtr array(plist_new_array());
        for (const Value& element : *value.getArray()) {
            plist_t item = toPlist(element, error);
            if (!item) {
                return nullptr;
            }
            // The container takes ownership of the item, so it must not be freed separately.
            // release() then passes the finished container to the caller in the same way.
            plist_array_append_item(array.get(), item);
        }
        return array.release();
    }
    case Value::Type::Dictionary: {
        PlistPtr dictionary(plist_new_dict());
        for (const auto& [key, element] : *value.getDictionary()) {
            if (!isStorableText(key)) {
                setError(error, propertyListWriteError("key is not valid UTF-8 text or holds a NUL"));
                return nullptr;
            }
            plist_t item = toPlist(element, error);
            if (!item) {
                return nullptr;
            }
            plist_dict_set_item(dictionary.get(), key.c_str(), item);
        }
        return dictionary.release();
    }
    }
    return nullptr;
}

} // namespace

std::optional<Value> propertyListFromData(const Data& data, Error* error) {
    if (data.empty()) {
        setError(error, Error::corruptData("no data"));
        return std::nullopt;
    }
    // The library takes lengths as 32 bits; a larger size would be cut by the cast below, and only
    // part of the data would be parsed.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        setError(error, Error::corruptData("property list too large"));
        return std::nullopt;
    }
    const char* bytes = reinterpret_cast<const char*>(data.data());
    const auto length = static_cast<std::uint32_t>(data.size());
    const bool binary = plist_is_binary(bytes, length) != 0;
    std::string reason;
    // The detected form selects both the check and the parser, so the bytes are always parsed in
    // the form they were checked for. Only the binary check supplies its own reason; the XML check
    // has a single way to fail.
    if (binary ? !binaryStructureIsSound(data, &reason) : !xmlNestingIsBounded(data)) {
        setError(error, Error::corruptData(binary ? reason : "property list nested too deeply"));
        return std::nullopt;
    }
    plist_t root = nullptr;
    if (binary) {
        plist_from_bin(bytes, length, &root);
    } else {
        plist_from_xml(bytes, length, &root);
    }
    if (!root) {
        setError(error, Error::corruptData(binary ? "damaged binary property list" : "malformed XML property list"));
        return std::nullopt;
    }
    // Takes over the tree so that it is freed on return, whether or not the conversion succeeds.
    PlistPtr owner(root);
    return toValue(root, 0, error);
}

std::optional<Data> dataFromPropertyList(const Value& value, PropertyListFormat format, Error* error) {
    PlistPtr root(toPlist(value, error));
    // toPlist() has already set the error, so a more precise reason is not overwritten here.
    if (!root) {
        return std::nullopt;
    }
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PropertyListFormat::XML) {
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
    if (!out) {
        setError(error, propertyListWriteError("serialisation failed"));
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out);
    // Copied because the buffer belongs to the library, which must release it with the function
    // matching the format.
    Data result(bytes, bytes + length);
    if (format == PropertyListFormat::XML) {
        plist_to_xml_free(out);
    } else {
        plist_to_bin_free(out);
    }
    return result;
}

std::optional<Data> readFileData(const std::filesystem::path& path, Error* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, Error::posix(errno, path.string()));
        return std::nullopt;
    }
    Data data;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR) {
                continue;
            }
            // close() may change errno, so the cause of the failed read is saved first.
            const int saved = errno;
            ::close(fd);
            setError(error, Error::posix(saved, path.string()));
            return std::nullopt;
        }
        // End of file. An empty file thus gives empty Data and no error here;
        // readPropertyListFile() then reports it as "no data".
        if (got == 0) {
            break;
        }
        data.insert(data.end(), buffer, buffer + got);
    }
    ::close(fd);
    return data;
}

std::optional<Value> readPropertyListFile(const std::filesystem::path& path, Error* error) {
    auto data = readFileData(path, error);
    if (!data) {
        return std::nullopt;
    }
    // Parse errors know nothing of the file, so they are collected locally and given the path
    // before being passed on. Errors from readFileData() carry it already.
    Error parseError;
    auto value = propertyListFromData(*data, &parseError);
    if (!value) {
        parseError.userInfo[kFilePathErrorKey] = Value(path.string());
        setError(error, std::move(parseError));
    }
    return value;
}

bool writePropertyListFile(const std::filesystem::path& path, const Value& value, PropertyListFormat format,
                           Error* error) {
    // Serialisation is complete before the file is touched: a value that cannot be written leaves
    // the existing file as it was.
    auto data = dataFromPropertyList(value, format, error);
    return data && writeFileDataAtomically(path, *data, error);
}

} // namespace fnd
