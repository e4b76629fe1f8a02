/*
 * Answers questions about type identifiers from one constant table: conformance by climbing the
 * parents, and tags (extensions or MIME types) by scanning the rows. A tag that no row lists is
 * written into a dynamic identifier, from which the same tag can be read back without storing
 * anything. The public functions are thin wrappers that choose the kind of tag and its matching
 * prefix, which must stay paired for the round trip to work.
 */
#include "Foundation/TypeIdentifiers.h"
#include "Foundation/AsciiCase.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace fnd::TypeIdentifiers {

namespace {

// Holds views only, so the text must outlive the table; string literals do.
struct Declaration {
    std::string_view identifier;
    std::vector<std::string_view> parents;
    std::vector<std::string_view> extensions; // the first is the preferred one
    std::vector<std::string_view> mimeTypes;  // the first is the preferred one
};

// Row order matters when two rows list the same tag, because identifierForTag returns the first
// match. A parent needs a row of its own for the climb to continue beyond it.
const std::vector<Declaration>& table() {
    static const std::vector<Declaration> declarations = {
        {"public.item", {}, {}, {}},
        {"public.content", {"public.item"}, {}, {}},
        {"public.data", {"public.item"}, {}, {}},
        {"public.directory", {"public.item"}, {}, {}},
        {"public.folder", {"public.directory"}, {}, {}},
        {"public.image", {"public.data", "public.content"}, {}, {}},
        {"public.png", {"public.image"}, {"png"}, {"image/png"}},
        {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe"}, {"image/jpeg", "image/jpg"}},
        {"public.tiff", {"public.image"}, {"tiff", "tif"}, {"image/tiff"}},
        {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}},
        {"public.heic", {"public.image"}, {"heic"}, {"image/heic"}},
        {"com.adobe.pdf", {"public.data", "public.content"}, {"pdf"}, {"application/pdf"}},
        {"public.archive", {"public.data"}, {}, {}},
        {"com.pkware.zip-archive", {"public.archive", "public.data"}, {}, {}},
        {"public.zip-archive", {"com.pkware.zip-archive"}, {"zip"}, {"application/zip"}},
        {"public.text", {"public.data", "public.content"}, {}, {}},
        {"public.plain-text", {"public.text"}, {"txt", "text"}, {"text/plain"}},
        {"public.json", {"public.text"}, {"json"}, {"application/json"}},
        {"public.xml", {"public.text"}, {"xml"}, {"application/xml", "text/xml"}},
        {"public.html", {"public.text"}, {"html", "htm"}, {"text/html"}},
        {"com.apple.property-list", {"public.data"}, {"plist"}, {"application/x-plist"}},
        {"com.morvane.vindel.notearchive", {"public.zip-archive", "public.data"}, {"vindelpack"}, {}},
        {"com.morvane.vindel.notepackage", {"public.zip-archive", "public.data"}, {"vindelzar"}, {}},
    };
    return declarations;
}

constexpr std::string_view kDynamicExtensionPrefix = "dyn.ext.";
constexpr std::string_view kDynamicMIMEPrefix = "dyn.mime.";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && fnd::asciiLowercased(a) == fnd::asciiLowercased(b);
}

const Declaration* find(std::string_view identifier) {
    for (const Declaration& d : table()) {
        if (equalIgnoringCase(d.identifier, identifier)) {
            return &d;
        }
    }
    return nullptr;
}

// substr shortens itself to the text, so identifiers under four characters are simply not dynamic.
bool isDynamic(std::string_view identifier) {
    return fnd::asciiLowercased(identifier.substr(0, 4)) == "dyn.";
}

// Depth-first climb that stops at the first path reaching the parent: public.png goes to
// public.image, then public.data, then public.item. The equality test comes first, so an
// identifier conforms to itself even when the table does not know it.
bool conformsWithinDepth(std::string_view identifier, std::string_view parent, int depth) {
    if (equalIgnoringCase(identifier, parent)) {
        return true;
    }
    if (depth > 16) {
        return false; // the table has no cycles; this only bounds a mistaken edit
    }
    // Dynamic identifiers have no row, so their two ancestors are answered here instead of through
    // find().
    if (isDynamic(identifier)) {
        return equalIgnoringCase(parent, "public.data") || equalIgnoringCase(parent, "public.item");
    }
    const Declaration* declaration = find(identifier);
    if (!declaration) {
        return false;
    }
    return std::any_of(declaration->parents.begin(), declaration->parents.end(),
                       [&](std::string_view p) { return conformsWithinDepth(p, parent, depth + 1); });
}

// Tags are kept readable in dynamic identifiers; characters outside [a-z0-9.-] become "_xx" hex escapes so
// that the identifier stays a valid reverse-DNS string and decodes back to the tag.
std::string escapeTag(std::string_view tag) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The underscore is escaped too, which keeps decoding unambiguous: "a_b" becomes "a_5fb", and
    // "image/x-foo" becomes "image_2fx-foo". Case is lost, so "Foo" reads back as "foo".
    for (unsigned char c : fnd::asciiLowercased(tag)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('_');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> unescapeTag(std::string_view escaped) {
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '_') {
            out.push_back(escaped[i]);
            continue;
        }
        // Both digits must be present: "_2f" at i = 0 passes (2 < 3), while "_2" fails (2 >= 2).
        if (i + 2 >= escaped.size()) {
            return std::nullopt;
        }
        const std::string hex(escaped.substr(i + 1, 2));
        // Checked before std::stoi, which would throw on text such as "zz" and accept a sign or
        // leading space.
        if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
        // Skips the two digits; the loop's own increment steps over the underscore.
        i += 2;
    }
    return out;
}

// One kind of tag (extensions or MIME types) of a declaration, and the prefix of the dynamic identifiers
// made for tags of that kind that no declaration claims.
using TagList = std::vector<std::string_view> Declaration::*;

// Any listed spelling finds the row, not just the preferred one: "jpg" gives public.jpeg, whose
// preferred extension is then "jpeg". An unlisted "foo" gives "dyn.ext.foo", and an empty
// extension gives the bare prefix.
std::string identifierForTag(const std::string& tag, TagList tags, std::string_view dynamicPrefix) {
    for (const Declaration& d : table()) {
        for (std::string_view candidate : d.*tags) {
            if (equalIgnoringCase(candidate, tag)) {
                return std::string(d.identifier);
            }
        }
    }
    return std::string(dynamicPrefix) + escapeTag(tag);
}

std::optional<std::string> preferredTag(const std::string& identifier, TagList tags, std::string_view dynamicPrefix) {
    const std::string lower = fnd::asciiLowercased(identifier);
    // Lower-cased first because starts_with is case-sensitive. A dynamic identifier of the other
    // kind fails this test, has no row either, and so ends as nullopt: "dyn.mime.text_2ffoo" has
    // no extension.
    if (lower.starts_with(dynamicPrefix)) {
        return unescapeTag(std::string_view(lower).substr(dynamicPrefix.size()));
    }
    const Declaration* declaration = find(identifier);
    // Tags are not inherited from parents or gathered from children: public.image has none of its
    // own and yields nullopt. The check also keeps front() off an empty list.
    if (!declaration || (declaration->*tags).empty()) {
        return std::nullopt;
    }
    return std::string((declaration->*tags).front());
}

} // namespace

bool conformsTo(const std::string& identifier, const std::string& parent) {
    return conformsWithinDepth(identifier, parent, 0);
}

std::string preferredIdentifierForExtension(const std::string& extension) {
    return identifierForTag(extension, &Declaration::extensions, kDynamicExtensionPrefix);
}

std::string preferredIdentifierForMIMEType(const std::string& mimeType) {
    return identifierForTag(mimeType, &Declaration::mimeTypes, kDynamicMIMEPrefix);
}

std::optional<std::string> preferredExtension(const std::string& identifier) {
    return preferredTag(identifier, &Declaration::extensions, kDynamicExtensionPrefix);
}

std::optional<std::string> preferredMIMEType(const std::string& identifier) {
    return preferredTag(identifier, &Declaration::mimeTypes, kDynamicMIMEPrefix);
}

} // namespace fnd::TypeIdentifiers
