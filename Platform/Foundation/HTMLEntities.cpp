#include "Foundation/HTMLEntities.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "Foundation/TextEncoding.h"

namespace fnd {

namespace {

struct Entity {
    const char* name;
    char32_t codePoint;
};

// The 252 character entities of HTML 4 (its Latin-1, symbol and special sets), by code point.
constexpr Entity kEntities[] = {
    {"quot", 34},     {"amp", 38},       {"lt", 60},       {"gt", 62},       {"nbsp", 160},    {"iexcl", 161},
    {"cent", 162},    {"pound", 163},    {"curren", 164},  {"yen", 165},     {"brvbar", 166},  {"sect", 167},
    {"uml", 168},     {"copy", 169},     {"ordf", 170},    {"laquo", 171},   {"not", 172},     {"shy", 173},
    {"reg", 174},     {"macr", 175},     {"deg", 176},     {"plusmn", 177},  {"sup2", 178},    {"sup3", 179},
    {"acute", 180},   {"micro", 181},    {"para", 182},    {"middot", 183},  {"cedil", 184},   {"sup1", 185},
    {"ordm", 186},    {"raquo", 187},    {"frac14", 188},  {"frac12", 189},  {"frac34", 190},  {"iquest", 191},
    {"Agrave", 192},  {"Aacute", 193},   {"Acirc", 194},   {"Atilde", 195},  {"Auml", 196},    {"Aring", 197},
    {"AElig", 198},   {"Ccedil", 199},   {"Egrave", 200},  {"Eacute", 201},  {"Ecirc", 202},   {"Euml", 203},
    {"Igrave", 204},  {"Iacute", 205},   {"Icirc", 206},   {"Iuml", 207},    {"ETH", 208},     {"Ntilde", 209},
    {"Ograve", 210},  {"Oacute", 211},   {"Ocirc", 212},   {"Otilde", 213},  {"Ouml", 214},    {"times", 215},
    {"Oslash", 216},  {"Ugrave", 217},   {"Uacute", 218},  {"Ucirc", 219},   {"Uuml", 220},    {"Yacute", 221},
    {"THORN", 222},   {"szlig", 223},    {"agrave", 224},  {"aacute", 225},  {"acirc", 226},   {"atilde", 227},
    {"auml", 228},    {"aring", 229},    {"aelig", 230},   {"ccedil", 231},  {"egrave", 232},  {"eacute", 233},
    {"ecirc", 234},   {"euml", 235},     {"igrave", 236},  {"iacute", 237},  {"icirc", 238},   {"iuml", 239},
    {"eth", 240},     {"ntilde", 241},   {"ograve", 242},  {"oacute", 243},  {"ocirc", 244},   {"otilde", 245},
    {"ouml", 246},    {"divide", 247},   {"oslash", 248},  {"ugrave", 249},  {"uacute", 250},  {"ucirc", 251},
    {"uuml", 252},    {"yacute", 253},   {"thorn", 254},   {"yuml", 255},    {"OElig", 338},   {"oelig", 339},
    {"Scaron", 352},  {"scaron", 353},   {"Yuml", 376},    {"fnof", 402},    {"circ", 710},    {"tilde", 732},
    {"Alpha", 913},   {"Beta", 914},     {"Gamma", 915},   {"Delta", 916},   {"Epsilon", 917}, {"Zeta", 918},
    {"Eta", 919},     {"Theta", 920},    {"Iota", 921},    {"Kappa", 922},   {"Lambda", 923},  {"Mu", 924},
    {"Nu", 925},      {"Xi", 926},       {"Omicron", 927}, {"Pi", 928},      {"Rho", 929},     {"Sigma", 931},
    {"Tau", 932},     {"Upsilon", 933},  {"Phi", 934},     {"Chi", 935},     {"Psi", 936},     {"Omega", 937},
    {"alpha", 945},   {"beta", 946},     {"gamma", 947},   {"delta", 948},   {"epsilon", 949}, {"zeta", 950},
    {"eta", 951},     {"theta", 952},    {"iota", 953},    {"kappa", 954},   {"lambda", 955},  {"mu", 956},
    {"nu", 957},      {"xi", 958},       {"omicron", 959}, {"pi", 960},      {"rho", 961},     {"sigmaf", 962},
    {"sigma", 963},   {"tau", 964},      {"upsilon", 965}, {"phi", 966},     {"chi", 967},     {"psi", 968},
    {"omega", 969},   {"thetasym", 977}, {"upsih", 978},   {"piv", 982},     {"ensp", 8194},   {"emsp", 8195},
    {"thinsp", 8201}, {"zwnj", 8204},    {"zwj", 8205},    {"lrm", 8206},    {"rlm", 8207},    {"ndash", 8211},
    {"mdash", 8212},  {"lsquo", 8216},   {"rsquo", 8217},  {"sbquo", 8218},  {"ldquo", 8220},  {"rdquo", 8221},
    {"bdquo", 8222},  {"dagger", 8224},  {"Dagger", 8225}, {"bull", 8226},   {"hellip", 8230}, {"permil", 8240},
    {"prime", 8242},  {"Prime", 8243},   {"lsaquo", 8249}, {"rsaquo", 8250}, {"oline", 8254},  {"frasl", 8260},
    {"euro", 8364},   {"image", 8465},   {"weierp", 8472}, {"real", 8476},   {"trade", 8482},  {"alefsym", 8501},
    {"larr", 8592},   {"uarr", 8593},    {"rarr", 8594},   {"darr", 8595},   {"harr", 8596},   {"crarr", 8629},
    {"lArr", 8656},   {"uArr", 8657},    {"rArr", 8658},   {"dArr", 8659},   {"hArr", 8660},   {"forall", 8704},
    {"part", 8706},   {"exist", 8707},   {"empty", 8709},  {"nabla", 8711},  {"isin", 8712},   {"notin", 8713},
    {"ni", 8715},     {"prod", 8719},    {"sum", 8721},    {"minus", 8722},  {"lowast", 8727}, {"radic", 8730},
    {"prop", 8733},   {"infin", 8734},   {"ang", 8736},    {"and", 8743},    {"or", 8744},     {"cap", 8745},
    {"cup", 8746},    {"int", 8747},     {"there4", 8756}, {"sim", 8764},    {"cong", 8773},   {"asymp", 8776},
    {"ne", 8800},     {"equiv", 8801},   {"le", 8804},     {"ge", 8805},     {"sub", 8834},    {"sup", 8835},
    {"nsub", 8836},   {"sube", 8838},    {"supe", 8839},   {"oplus", 8853},  {"otimes", 8855}, {"perp", 8869},
    {"sdot", 8901},   {"lceil", 8968},   {"rceil", 8969},  {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001},
    {"rang", 9002},   {"loz", 9674},     {"spades", 9824}, {"clubs", 9827},  {"hearts", 9829}, {"diams", 9830},

};

const std::unordered_map<std::string_view, char32_t>& codePointsByName() {
    static const auto* map = [] {
        auto* built = new std::unordered_map<std::string_view, char32_t>;
        for (const auto& entity : kEntities) {
            built->emplace(entity.name, entity.codePoint);
        }
        // Not HTML 4, but XML's own and common in the wild.
        built->emplace("apos", U'\'');
        return built;
    }();
    return *map;
}

const std::unordered_map<char32_t, const char*>& namesByCodePoint() {
    static const auto* map = [] {
        auto* built = new std::unordered_map<char32_t, const char*>;
        for (const auto& entity : kEntities) {
            built->emplace(entity.codePoint, entity.name);
        }
        return built;
    }();
    return *map;
}

bool isCharacter(std::uint64_t codePoint) {
    return codePoint > 0 && codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

// The character of a numeric reference body ("#39", "#x27"), or nullopt.
std::optional<char32_t> numericReference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') {
        return std::nullopt;
    }
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    }
    if (!isCharacter(value)) {
        return std::nullopt;
    }
    return static_cast<char32_t>(value);
}

} // namespace

std::optional<char32_t> htmlEntityCodePoint(std::string_view name) {
    const auto& map = codePointsByName();
    auto it = map.find(name);
    if (it == map.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string encodeHTMLEntities(std::string_view text) {
    const auto& names = namesByCodePoint();
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = static_cast<unsigned char>(text[pos]);
        char32_t codePoint;
        if (c < 0x80) {
            codePoint = c;
            ++pos;
        } else if (auto decoded = decodeUTF8(text, pos)) {
            codePoint = *decoded;
        } else {
            codePoint = 0xFFFD;
            ++pos;
        }
        bool special = codePoint == '"' || codePoint == '&' || codePoint == '\'' || codePoint == '<' ||
                       codePoint == '>' || codePoint >= 0x80;
        if (!special) {
            out += static_cast<char>(codePoint);
            continue;
        }
        if (auto it = names.find(codePoint); it != names.end()) {
            out += '&';
            out += it->second;
            out += ';';
        } else {
            out += "&#" + std::to_string(static_cast<std::uint32_t>(codePoint)) + ';';
        }
    }
    return out;
}

std::string decodeHTMLEntities(std::string_view text) {
    // Long enough for every name of the table and the longest numeric form ("#x10FFFF").
    constexpr std::size_t kLongestReference = 10;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        std::size_t semicolon = text.find(';', amp + 1);
        if (semicolon == std::string_view::npos || semicolon - amp - 1 > kLongestReference) {
            out += '&';
            pos = amp + 1;
            continue;
        }
        std::string_view body = text.substr(amp + 1, semicolon - amp - 1);
        std::optional<char32_t> codePoint =
            !body.empty() && body[0] == '#' ? numericReference(body) : htmlEntityCodePoint(body);
        if (!codePoint) {
            out += '&';
            pos = amp + 1;
            continue;
        }
        appendUTF8(out, *codePoint);
        pos = semicolon + 1;
    }
    return out;
}

std::string collapsedWhiteSpace(std::string_view text) {
    auto spaceAt = [&](std::size_t pos, std::size_t& length) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            length = 1;
            return true;
        }
        // U+0085 is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85) {
            length = 2;
            return true;
        }
        if (c == 0xE2 && pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[pos + 2]) == 0xA8 || static_cast<unsigned char>(text[pos + 2]) == 0xA9)) {
            length = 3;
            return true;
        }
        return false;
    };
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        if (spaceAt(pos, length)) {
            pendingSpace = !out.empty();
            pos += length;
            continue;
        }
        if (pendingSpace) {
            out += ' ';
            pendingSpace = false;
        }
        out += text[pos++];
    }
    return out;
}

} // namespace fnd
