#include "Foundation/XMLParser.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fnd {
namespace {

// Records the events as text: "<!a system public>", "<a x=1>", "</a>", "'text'", "[cdata]", "#comment", "&name;".
struct Recorder : XMLParserDelegate {
    std::string events;
    void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) override {
        events += "<" + name;
        for (const auto& [key, value] : attributes) {
            events += " " + key + "=" + value;
        }
        events += ">";
    }
    void didEndElement(const std::string& name) override { events += "</" + name + ">"; }
    void foundCharacters(const std::string& text) override {
        if (!events.empty() && events.back() == '\'') {
            events.pop_back();
            events += text + "'";
        } else {
            events += "'" + text + "'";
        }
    }
    void foundCDATA(const std::string& data) override { events += "[" + data + "]"; }
    void foundComment(const std::string& comment) override { events += "#" + comment; }
    void foundUnknownEntity(const std::string& name) override { events += "&" + name + ";"; }
    void foundDocumentType(const std::string& name, const std::string& systemId, const std::string& publicId) override {
        events += "<!" + name + " " + systemId + " " + publicId + ">";
    }
};

std::string parsed(const std::string& document, Error* error = nullptr, XMLParser::Limits limits = {}) {
    XMLParser parser(document, limits);
    Recorder recorder;
    parser.setDelegate(&recorder);
    bool ok = parser.parse();
    if (error) {
        *error = parser.parserError();
    }
    return ok ? recorder.events : "FAILED";
}

constexpr const char* kENMLHeader = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                    R"(<!DOCTYPE en-note SYSTEM "http://xml.example.invalid/pub/enml2.dtd">)";

TEST(XMLParser, ReportsElementsTextCDATACommentsAndUnknownEntitiesInOrder) {
    EXPECT_EQ(parsed(std::string(kENMLHeader) +
                     R"(<en-note><div>a &amp; &lt;b&gt; &#233;&nbsp;z</div><!--c--><![CDATA[<raw>]]>)"
                     R"(<en-media type="image/png" hash="ab"/></en-note>)"),
              "<!en-note http://xml.example.invalid/pub/enml2.dtd >"
              "<en-note><div>'a & <b> \xC3\xA9'&nbsp;'z'</div>#c[<raw>]<en-media hash=ab type=image/png>"
              "</en-media></en-note>");
    // Without a document type declaration, unknown entities still go to the delegate.
    EXPECT_EQ(parsed("<a>&hearts;</a>"), "<a>&hearts;</a>");
}

TEST(XMLParser, RefusesBadInputWithoutReadingAnythingOutside) {
    // A file the refused documents point at: were it read, its text would show in the events.
    auto secret = std::filesystem::temp_directory_path() / ("vindel-xml-secret-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(secret) << "SECRET";
    std::string fileURL = "file://" + secret.string();
    std::string bomb = R"(<!DOCTYPE a [<!ENTITY a "xxxxxxxxxx">)";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " \"&a" + (i > 1 ? std::to_string(i - 1) : "") + ";&a" +
                (i > 1 ? std::to_string(i - 1) : "") + ";&a" + (i > 1 ? std::to_string(i - 1) : "") + ";\">";
    }
    bomb += "]><a>&a9;</a>";
    std::string deep;
    for (int i = 0; i < 10000; ++i) {
        deep += "<div>";
    }
    deep += "x";
    for (int i = 0; i < 10000; ++i) {
        deep += "</div>";
    }
    struct Case {
        const char* name;
        std::string document;
        std::int64_t code;
    } cases[] = {
        {"external file entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + fileURL + "\">]><a>&e;</a>",
         kXMLParserEntityDeclarationError},
        {"external http entity", R"(<!DOCTYPE a [<!ENTITY e SYSTEM "http://127.0.0.1:1/x">]><a>&e;</a>)",
         kXMLParserEntityDeclarationError},
        {"external parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + fileURL + "\">%p;]><a>&e;</a>",
         kXMLParserEntityDeclarationError},
        {"entity bomb", bomb, kXMLParserEntityDeclarationError},
        {"10,000-deep elements", deep, kXMLParserDepthLimitError},
        {"unbalanced", "<en-note><div>a</en-note>", XML_ERROR_TAG_MISMATCH},
        {"unclosed", "<en-note><div>a", XML_ERROR_NO_ELEMENTS},
        {"invalid UTF-8", "<a>\xC3\x28</a>", XML_ERROR_INVALID_TOKEN},
        {"empty", "", XML_ERROR_NO_ELEMENTS},
        {"two roots", "<a/><b/>", XML_ERROR_JUNK_AFTER_DOC_ELEMENT},
    };
    for (const auto& c : cases) {
        Error error;
        EXPECT_EQ(parsed(c.document, &error), "FAILED") << c.name;
        EXPECT_EQ(error.domain, kXMLParserErrorDomain) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name << ": " << error.localizedDescription();
    }
    std::filesystem::remove(secret);
}

TEST(XMLParser, RefusesInputPastItsSizeLimit) {
    Error error;
    EXPECT_EQ(parsed("<a>" + std::string(100, 'x') + "</a>", &error, {.maxBytes = 64}), "FAILED");
    EXPECT_EQ(error.code, kXMLParserSizeLimitError);
    EXPECT_EQ(parsed("<a>x</a>", &error, {.maxBytes = 64}), "<a>'x'</a>");
}

} // namespace
} // namespace fnd
