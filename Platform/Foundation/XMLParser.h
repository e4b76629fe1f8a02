// XMLParser: an event-driven XML parser over expat. It reports elements, text, CDATA blocks and comments to a
// delegate as it reads. It is made for content that comes from elsewhere: it never loads a DTD or an external
// entity (nothing is read from a file or the network), refuses documents that declare entities of their own (so no
// declared entity can expand, and no expansion can grow without bound), refuses nesting deeper than a limit and
// input longer than a limit, and hands every named entity it does not know itself (anything but the five of XML,
// such as the named entities of HTML) to the delegate, which decides what it stands for.
// A parser is used once, on one thread; the delegate is called on that thread during parse().
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "Foundation/Error.h"

namespace fnd {

inline constexpr const char* kXMLParserErrorDomain = "NSXMLParserErrorDomain";
enum : std::int64_t {
    // Refusals of the parser itself; expat's own errors keep expat's codes (1 to 99).
    kXMLParserEntityDeclarationError = 1001,
    kXMLParserDepthLimitError = 1002,
    kXMLParserSizeLimitError = 1003,
    kXMLParserExternalEntityError = 1004,
};

class XMLParserDelegate {
public:
    virtual ~XMLParserDelegate() = default;
    virtual void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) {
        (void)name, (void)attributes;
    }
    virtual void didEndElement(const std::string& name) { (void)name; }
    // Text, possibly in several pieces for one run of text.
    virtual void foundCharacters(const std::string& text) { (void)text; }
    virtual void foundCDATA(const std::string& data) { (void)data; }
    virtual void foundComment(const std::string& comment) { (void)comment; }
    // A reference to a named entity the parser does not define ("nbsp" for "&nbsp;"); nothing is put in its place.
    virtual void foundUnknownEntity(const std::string& name) { (void)name; }
    // The document type declaration: the root element it names and its external identifiers ("" when absent). The
    // DTD it names is never read.
    virtual void foundDocumentType(const std::string& name, const std::string& systemId, const std::string& publicId) {
        (void)name, (void)systemId, (void)publicId;
    }
};

// What the parser accepts: the length of the input and the nesting depth of elements.
struct XMLParserLimits {
    std::size_t maxBytes = 64u << 20;
    std::size_t maxDepth = 256;
};

class XMLParser {
public:
    using Limits = XMLParserLimits;
    explicit XMLParser(std::string data, Limits limits = {});
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // REQUIRES: the delegate outlives parse().
    void setDelegate(XMLParserDelegate* delegate) { delegate_ = delegate; }

    // Parses the whole document; false when it is not well-formed or breaks a limit (see parserError()).
    [[nodiscard]] bool parse();
    // Why parse() failed: expat's error code and message with the line, or one of the refusals above.
    const Error& parserError() const { return error_; }

private:
    std::string data_;
    Limits limits_;
    XMLParserDelegate* delegate_ = nullptr;
    Error error_;
};

} // namespace fnd
