/*
 * Describes image kernels: their source text, variables, samplers and an ID, plus the text passes
 * that prepare such source. The ip_ functions build and check variable and sampler descriptions,
 * which reach IPKernel through its options. The constructor copies them, indexes the variables by
 * name and, when no ID is given, derives one by hashing what it has stored. Repeat expansion and
 * placeholder replacement are separate static functions that return new text; the constructor does
 * not call them, so a caller runs them on the source beforehand.
 */
#include "IPKernel.h"

#include <algorithm>
#include <regex>
#include <set>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "IPContext.h"
#include "StringAdditions.h"

namespace {

constexpr const char* kFramebufferFetchExtension = "GL_EXT_shader_framebuffer_fetch";
// Stands for a sampler without hints in the computed kernel ID.
constexpr const char* kNoHintsMarker = "<nohints>";

// A reading position over a text that, like the scanner the repeat syntax was written for, skips blanks and
// line breaks before every piece it reads.
class Scanner {
public:
    // Keeps a reference, so the text must outlive the scanner.
    explicit Scanner(const std::string& text) : text_(text) {}
    bool atEnd() {
        skipWhitespace();
        return pos_ >= text_.size();
    }
    // The text up to `marker` (or the end); empty when nothing was read.
    std::string scanUpToString(const std::string& marker) {
        // Blanks are skipped before the search, so they vanish from the front of a piece but stay
        // at its end: from "  a b {" up to "{" the piece is "a b ". The marker itself is left
        // unread.
        skipWhitespace();
        std::size_t found = text_.find(marker, pos_);
        if (found == std::string::npos) {
            found = text_.size();
        }
        std::string piece = text_.substr(pos_, found - pos_);
        pos_ = found;
        return piece;
    }
    std::string scanUpToCharacters(const char* set) {
        skipWhitespace();
        std::size_t found = text_.find_first_of(set, pos_);
        if (found == std::string::npos) {
            found = text_.size();
        }
        std::string piece = text_.substr(pos_, found - pos_);
        pos_ = found;
        return piece;
    }
    bool scanString(const std::string& word) {
        skipWhitespace();
        // On a mismatch the word is not consumed, though leading blanks are. At the end of the
        // text this is simply false.
        if (text_.compare(pos_, word.size(), word) == 0) {
            pos_ += word.size();
            return true;
        }
        return false;
    }
    // Call only after atEnd() has returned false, as there is no bounds check here.
    char scanCharacter() {
        skipWhitespace();
        return text_[pos_++];
    }

private:
    void skipWhitespace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\f' || text_[pos_] == '\v')) {
            ++pos_;
        }
    }
    const std::string& text_;
    std::size_t pos_ = 0;
};

[[noreturn]] void unexpectedEnd() {
    IPRaise("Unexpected end", "YES");
}

} // namespace

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: an empty one matches everywhere and the loop
// would not end.
void IPReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

IPKernelVariable ip_variableWithName(const std::string& name, IPDataType type, std::optional<IPValue> defaultValue) {
    IPKernelVariable var;
    var.name = name;
    var.type = type;
    var.defaultValue = std::move(defaultValue);
    return var;
}

IPKernelVariable ip_variableArrayWithName(const std::string& name, IPDataType type, std::uint64_t count,
                                          std::optional<std::vector<IPValue>> defaultValues) {
    if (count == 0) {
        IPRaise(fnd::kInvalidArgumentException, "c == 0");
    }
    // Defaults may be left out, but if given there must be one per element: count 3 with two
    // values raises.
    if (defaultValues && defaultValues->size() != count) {
        IPRaise(fnd::kInvalidArgumentException, "c != values.count");
    }
    IPKernelVariable var;
    var.name = name;
    var.type = type;
    var.arraySize = count;
    var.defaultValues = std::move(defaultValues);
    return var;
}

IPKernelVariable ip_repeatedVariablesWithName(const std::string& name, IPDataType type, IPRepeatCount repeatCount,
                                              std::optional<IPValue> defaultValue) {
    // Both counts must be at least 1; a single repetition is 1 by 1.
    if (repeatCount.i == 0 || repeatCount.j == 0) {
        IPRaise(fnd::kInvalidArgumentException, "rc.i == 0 || rc.j == 0");
    }
    IPKernelVariable var = ip_variableWithName(name, type, std::move(defaultValue));
    var.repeatCount = repeatCount;
    return var;
}

IPKernelSampler ip_samplerWithName(const std::optional<std::string>& name, std::int64_t dimension,
                                   const std::vector<std::string>& hints) {
    if (!name) {
        IPRaise(fnd::kInvalidArgumentException, "name == ((void *)0)");
    }
    return IPKernelSampler{*name, dimension, hints};
}

std::optional<IPValue> ip_variableDefaultValue(const IPKernelVariable& v) {
    // Scalars and arrays keep their defaults in different fields, so asking through the wrong
    // accessor raises. An empty result from the right one means that no default was declared.
    if (ip_variableIsArray(v)) {
        IPRaise(fnd::kInvalidArgumentException, "[self ip_variableIsArray]");
    }
    return v.defaultValue;
}

std::optional<std::vector<IPValue>> ip_variableDefaultValues(const IPKernelVariable& v) {
    if (!ip_variableIsArray(v)) {
        IPRaise(fnd::kInvalidArgumentException, "![self ip_variableIsArray]");
    }
    return v.defaultValues;
}

// For i = 1 and j = 2 this is "_1_2", so the name "c" becomes "c_1_2".
std::string ip_repeatedVariablesSuffix(std::uint32_t i, std::uint32_t j) {
    return ex_format("_%d_%d", static_cast<int>(i), static_cast<int>(j));
}

std::string ip_stringWithRepeatSuffix(const std::string& name, std::uint32_t i, std::uint32_t j) {
    return name + ip_repeatedVariablesSuffix(i, j);
}

IPKernel::IPKernel(std::string source, const IPKernelOptions& options) : source_(std::move(source)) {
    uniformVariables_ = options.uniformVariables;
    varyingVariables_ = options.varyingVariables;
    varyingComputationSource_ = options.varyingComputationSource;
    includedSource_ = options.includedSource;
    includedFragmentSource_ = options.includedFragmentSource;
    includedVertexSource_ = options.includedVertexSource;
    readsFramebuffer_ = options.framebufferReading;
    outputSwizzle_ = options.outputSwizzle.value_or("rgba");

    samplers_ = options.samplers;
    // Plain names become 2-D samplers without hints and follow the fully described ones. The order
    // matters, as it enters the computed ID.
    for (const std::string& name : options.samplerNames) {
        samplers_.push_back(ip_samplerWithName(name, 2));
    }
    std::set<std::string> extensions;
    if (readsFramebuffer_) {
        extensions.insert(kFramebufferFetchExtension);
    }
    requiredExtensions_.assign(extensions.begin(), extensions.end());

    for (const IPKernelVariable& var : uniformVariables_) {
        // Array defaults are left out of this map, which holds one value per name.
        if (var.defaultValue && !ip_variableIsArray(var)) {
            if (defaultUniformValues_.contains(var.name)) {
                IPRaise(fnd::kInvalidArgumentException, "defaultValues[name] != ((void *)0)");
            }
            defaultUniformValues_.emplace(var.name, *var.defaultValue);
        }
        // Names must be unique even without defaults. Uniforms and varyings have separate indexes,
        // so the same name in both does not raise.
        if (!indexedUniforms_.emplace(var.name, var).second) {
            IPRaise(fnd::kInvalidArgumentException, "indexesVariables[name] != ((void *)0)");
        }
    }
    for (const IPKernelVariable& var : varyingVariables_) {
        if (!indexedVaryings_.emplace(var.name, var).second) {
            IPRaise(fnd::kInvalidArgumentException, "indexesVariables[name] != ((void *)0)");
        }
    }
    // This has to come last: the computed ID reads the sources, variables, samplers and extensions
    // assigned above. A given ID is taken as it is.
    kernelID_ = options.kernelID ? *options.kernelID : _computedKernelID();
}

IPKernelRef IPKernel::kernelWithSource(std::string source, const IPKernelOptions& options) {
    return std::make_shared<const IPKernel>(std::move(source), options);
}

// Joins the parts into one key and hashes it, so equal parts in equal order give the same ID in
// every run. Reordering the pieces or changing a format here changes the IDs of kernels that were
// given none.
std::string IPKernel::_computedKernelID() const {
    std::string key = source_;
    for (const IPKernelVariable& var : uniformVariables_) {
        key += ex_format("%s-%ld", var.name.c_str(), static_cast<long>(var.type));
    }
    for (const IPKernelVariable& var : varyingVariables_) {
        key += ex_format("%s-%ld", var.name.c_str(), static_cast<long>(var.type));
    }
    for (const IPKernelSampler& sampler : samplers_) {
        std::string hints;
        for (std::size_t k = 0; k < sampler.hints.size(); ++k) {
            hints += (k ? "_" : "") + sampler.hints[k];
        }
        // A 2-D sampler "image" adds "image-2-<nohints>", or "image-2-a_b" with the hints a and b.
        key += ex_format("%s-%ld-%s", sampler.name.c_str(), static_cast<long>(sampler.dimension),
                         sampler.hints.empty() ? kNoHintsMarker : hints.c_str());
    }
    for (const std::string& extension : requiredExtensions_) {
        key += extension;
    }
    for (const auto* piece :
         {&varyingComputationSource_, &includedSource_, &includedFragmentSource_, &includedVertexSource_}) {
        if (*piece) {
            key += **piece;
        }
    }
    return "anonymous.kernel." + MD5FromString(key);
}

std::string IPKernel::prefixedKernelIDWithName(const std::string& name) {
    return "com.morvane.MorvImage." + name;
}

std::string IPKernel::MD5FromString(const std::string& string) {
    return ex_hexMD5(string);
}

// Replaces name%I, name%F and name%S by the value of that name. With n = 3, "x[n%I]" matches at
// position 2 with length 3 and becomes "x[3]"; the search goes on at position 3. A placeholder
// without a value raises, while a value without a placeholder is merely logged.
std::string IPKernel::sourceByReplacingMetaVariableInSource(const std::string& source,
                                                            const std::map<std::string, IPMetaValue>& values) {
    // Group 1 names an integer placeholder, group 2 a float one, group 3 a string one.
    static const std::regex pattern(R"(\b(\w+)%I|(\w+)%F|(\w+)%S\b)");
    std::string text = source;
    std::set<std::string> unused;
    for (const auto& [name, value] : values) {
        unused.insert(name);
    }
    std::size_t pos = 0;
    std::smatch match;
    // Each search starts in the middle of the text; match_prev_avail lets the word-boundary test
    // look at the character before that point.
    while (pos <= text.size() &&
           std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(pos), text.cend(), match, pattern,
                             pos > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default)) {
        int group = match[1].matched ? 1 : match[2].matched ? 2 : 3;
        // Copied, because the match refers to the text's own characters and the replacement below
        // invalidates it.
        const std::string name = match[group].str();
        auto it = values.find(name);
        if (it == values.end()) {
            IPRaise(fnd::kInvalidArgumentException, "values[varName] == ((void *)0)");
        }
        const IPMetaValue& value = it->second;
        std::string replacement;
        if (group == 3) {
            if (value.kind != IPMetaValue::Kind::String) {
                IPRaise(fnd::kInvalidArgumentException, "![values[varName] isKindOfClass:[NSString class]]");
            }
            replacement = value.string;
        } else {
            if (value.kind != IPMetaValue::Kind::Number) {
                IPRaise(fnd::kInvalidArgumentException, "![values[varName] isKindOfClass:[NSNumber class]]");
            }
            // An integer placeholder truncates, so 2.7 becomes "2"; a float one prints six
            // decimals, so 0.5 becomes "0.500000".
            replacement = group == 1 ? ex_format("%d", static_cast<int>(value.number))
                                     : ex_format("%f", static_cast<double>(static_cast<float>(value.number)));
        }
        unused.erase(name);
        // Numbers always print at least one digit, so only an empty string value gets here.
        if (replacement.empty()) {
            IPRaise(fnd::kInternalInconsistencyException, "replacementString.length == 0");
        }
        // The match position counts from the start of this search, not of the text, so pos is
        // added.
        const std::size_t start = pos + static_cast<std::size_t>(match.position(0));
        text.replace(start, static_cast<std::size_t>(match.length(0)), replacement);
        // Inserted text is skipped, so a placeholder inside a value is not expanded.
        pos = start + replacement.size();
    }
    if (!unused.empty()) {
        std::string names;
        for (const std::string& name : unused) {
            names += (names.empty() ? "" : ", ") + name;
        }
        EXLogWarning("Following vars were not found in source: {(%s)}", names.c_str());
    }
    return text;
}

// Writes out each repeat block once per (i, j) pair, j running fastest. With counts 2 and 1, "a
// repeat {x$I;} b" becomes the lines "a // repeat with i: 0->1, j: 0->0", "x0;", "x1;" and "b". A
// body is copied without being scanned again, so a repeat nested in it stays as text.
std::string IPKernel::sourceByExpandingRepeatBlocksInSource(const std::string& source, IPRepeatCount repeatCount) {
    const int countI = static_cast<int>(repeatCount.i);
    const int countJ = static_cast<int>(repeatCount.j);
    Scanner scanner(source);
    std::string output;
    while (true) {
        output += scanner.scanUpToString("repeat");
        // Without a further marker the piece just added was the rest of the source.
        if (scanner.atEnd()) {
            break;
        }
        scanner.scanString("repeat");
        // Whatever stands between the word and its brace is dropped.
        scanner.scanUpToString("{");
        if (!scanner.scanString("{")) {
            unexpectedEnd();
        }
        std::string body;
        int depth = 1;
        // Counts braces to find the one closing the block: in "{a{b}c}" the depth goes 1, 2, 1, 0
        // and the body is "a{b}c". Inner braces are put back, the outer pair is not.
        while (depth > 0) {
            body += scanner.scanUpToCharacters("{}");
            if (scanner.atEnd()) {
                unexpectedEnd();
            }
            if (scanner.scanCharacter() == '{') {
                ++depth;
                body += "{";
            } else if (--depth > 0) {
                body += "}";
            }
        }
        // The leading line break ends the // line written below; without it the first copy would
        // be part of that comment.
        body = "\n" + body;
        // The counts go first because "$I" is a prefix of "$IC": the other order would turn "$IC"
        // into "0C".
        IPReplaceAll(body, "$IC", std::to_string(countI));
        IPReplaceAll(body, "$JC", std::to_string(countJ));
        output += ex_format("// repeat with i: 0->%d, j: 0->%d", countI - 1, countJ - 1);
        for (int i = 0; i < countI; ++i) {
            for (int j = 0; j < countJ; ++j) {
                std::string copy = body;
                IPReplaceAll(copy, "$I", std::to_string(i));
                IPReplaceAll(copy, "$J", std::to_string(j));
                output += copy;
            }
        }
        // The scanner drops the blanks after the closing brace, so this break keeps the following
        // text off the block's last line.
        output += "\n";
    }
    return output;
}
