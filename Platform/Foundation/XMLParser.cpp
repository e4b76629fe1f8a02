#include "Foundation/XMLParser.h"

#include <expat.h>

#include <memory>

namespace fnd {

namespace {

struct ParseRun {
    XML_Parser parser = nullptr;
    XMLParserDelegate* delegate = nullptr;
    std::size_t depth = 0;
    std::size_t maxDepth = 0;
    bool inCDATA = false;
    std::string cdata;
    // A refusal of ours, which stops expat; 0 while there is none.
    std::int64_t refusal = 0;
    std::string refusalReason;

    void refuse(std::int64_t code, std::string reason) {
        if (refusal == 0) {
            refusal = code;
            refusalReason = std::move(reason);
        }
        XML_StopParser(parser, XML_FALSE);
    }
};

ParseRun& runOf(void* userData) {
    return *static_cast<ParseRun*>(userData);
}

void onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto& run = runOf(userData);
    if (++run.depth > run.maxDepth) {
        run.refuse(kXMLParserDepthLimitError,
                   "The elements are nested more than " + std::to_string(run.maxDepth) + " deep");
        return;
    }
    std::map<std::string, std::string> values;
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        values.emplace(attributes[i], attributes[i + 1]);
    }
    if (run.delegate) {
        run.delegate->didStartElement(name, values);
    }
}

void onEnd(void* userData, const XML_Char* name) {
    auto& run = runOf(userData);
    --run.depth;
    if (run.delegate) {
        run.delegate->didEndElement(name);
    }
}

void onCharacters(void* userData, const XML_Char* text, int length) {
    auto& run = runOf(userData);
    if (run.inCDATA) {
        run.cdata.append(text, static_cast<std::size_t>(length));
    } else if (run.delegate) {
        run.delegate->foundCharacters(std::string(text, static_cast<std::size_t>(length)));
    }
}

void onStartCDATA(void* userData) {
    auto& run = runOf(userData);
    run.inCDATA = true;
    run.cdata.clear();
}

void onEndCDATA(void* userData) {
    auto& run = runOf(userData);
    run.inCDATA = false;
    if (run.delegate) {
        run.delegate->foundCDATA(run.cdata);
    }
    run.cdata.clear();
}

void onComment(void* userData, const XML_Char* text) {
    auto& run = runOf(userData);
    if (run.delegate) {
        run.delegate->foundComment(text);
    }
}

void onSkippedEntity(void* userData, const XML_Char* name, int isParameterEntity) {
    auto& run = runOf(userData);
    if (!isParameterEntity && run.delegate) {
        run.delegate->foundUnknownEntity(name);
    }
}

void onStartDocumentType(void* userData, const XML_Char* name, const XML_Char* systemId, const XML_Char* publicId,
                         int) {
    auto& run = runOf(userData);
    if (run.delegate) {
        run.delegate->foundDocumentType(name, systemId ? systemId : "", publicId ? publicId : "");
    }
}

void onEntityDeclaration(void* userData, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
    runOf(userData).refuse(kXMLParserEntityDeclarationError,
                           std::string("The document declares the entity \"") + name + "\"");
}

int onExternalEntity(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    // Only reachable through a declared entity, which is refused first; never load anything.
    runOf(XML_GetUserData(parser)).refuse(kXMLParserExternalEntityError, "The document refers to an external entity");
    return XML_STATUS_ERROR;
}

} // namespace

XMLParser::XMLParser(std::string data, Limits limits) : data_(std::move(data)), limits_(limits) {}

bool XMLParser::parse() {
    error_ = {};
    if (data_.size() > limits_.maxBytes) {
        error_ = Error::withDescription(kXMLParserErrorDomain, kXMLParserSizeLimitError,
                                        "The document is longer than " + std::to_string(limits_.maxBytes) + " bytes");
        return false;
    }
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                         &XML_ParserFree);
    if (!parser) {
        error_ = Error::withDescription(kXMLParserErrorDomain, XML_ERROR_NO_MEMORY, "The parser could not be made");
        return false;
    }
    ParseRun run;
    run.parser = parser.get();
    run.delegate = delegate_;
    run.maxDepth = limits_.maxDepth;
    XML_SetUserData(parser.get(), &run);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);
    XML_SetCdataSectionHandler(parser.get(), onStartCDATA, onEndCDATA);
    XML_SetCommentHandler(parser.get(), onComment);
    XML_SetStartDoctypeDeclHandler(parser.get(), onStartDocumentType);
    XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
    XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
    XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // Parse as if the document had an external DTD that is never read: references to entities it does not declare
    // are then reported (skipped) instead of being fatal, with or without a document type declaration.
    XML_UseForeignDTD(parser.get(), XML_TRUE);

    auto status = XML_Parse(parser.get(), data_.data(), static_cast<int>(data_.size()), XML_TRUE);
    if (run.refusal != 0) {
        error_ = Error::withDescription(kXMLParserErrorDomain, run.refusal, run.refusalReason);
        return false;
    }
    if (status != XML_STATUS_OK) {
        auto code = XML_GetErrorCode(parser.get());
        error_ = Error::withDescription(kXMLParserErrorDomain, code,
                                        std::string(XML_ErrorString(code)) + " at line " +
                                            std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                                            std::to_string(XML_GetCurrentColumnNumber(parser.get())));
        return false;
    }
    return true;
}

} // namespace fnd
