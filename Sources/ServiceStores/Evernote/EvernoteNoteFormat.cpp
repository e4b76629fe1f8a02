#include "ServiceStores/Evernote/EvernoteNoteFormat.h"

#include <algorithm>
#include <cmath>

#include "DataAdditions.h"
#include "Foundation/HTMLEntities.h"
#include "MorvCore/Logging.h"
#include "NoteStore/NoteStoreConstants.h"
#include "NoteStore/VDNoteStore.h"
#include "StringAdditions.h"
#include "VDNoteFormats.h"

namespace vd_evernote {

using MorvCore::logError;
using MorvCore::logVerbose;
using MorvCore::logWarning;

namespace {

constexpr const char* kENMLHead = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                  R"(<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">)"
                                  "<en-note>";

std::string mediaElement(const char* mime, const std::optional<std::string>& hash) {
    if (!hash) {
        return {};
    }
    return std::string("<en-media type=\"") + mime + "\" hash=\"" + *hash + "\"/>";
}

const edam::Resource* firstResourceOfType(const edam::Note& note, const char* mime) {
    for (const auto& resource : note.resources) {
        if (resource.mime == mime) {
            return &resource;
        }
    }
    return nullptr;
}

std::string hexOf(const std::string& bytes) {
    return ex_hexString(fnd::Data(bytes.begin(), bytes.end()));
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    std::string lowered = a;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered == b;
}

} // namespace

std::string noteENMLForAnnotation(const std::optional<std::string>& encodedAnnotation,
                                  const std::optional<std::string>& imageHash,
                                  const std::optional<std::string>& thumbnailHash) {
    std::string body = kENMLHead;
    if (encodedAnnotation) {
        std::size_t start = 0;
        while (true) {
            std::size_t end = encodedAnnotation->find('\n', start);
            std::string line =
                encodedAnnotation->substr(start, end == std::string::npos ? std::string::npos : end - start);
            // A line of nothing but blanks would vanish from the rendered note: it is written as an empty line.
            body += fnd::collapsedWhiteSpace(line).empty() ? "<div><br/></div>" : "<div>" + line + "</div>";
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    body += "<br/>";
    body += mediaElement(kImageMime, imageHash);
    body += "<br/>";
    body += mediaElement(kThumbnailMime, thumbnailHash);
    body += "</en-note>";
    return body;
}

edam::Resource resourceFromData(const fnd::Data& data, const std::string& mime, std::string* hash) {
    fnd::Data digest = ex_MD5(data);
    edam::Data body;
    body.__set_body(std::string(data.begin(), data.end()));
    body.__set_bodyHash(std::string(digest.begin(), digest.end()));
    body.__set_size(static_cast<std::int32_t>(data.size()));
    edam::Resource resource;
    resource.__set_mime(mime);
    resource.__set_data(body);
    if (mime == kThumbnailMime) {
        edam::ResourceAttributes attributes;
        attributes.__set_fileName(kThumbnailFileName);
        resource.__set_attributes(attributes);
    }
    if (hash) {
        *hash = ex_hexString(digest);
    }
    return resource;
}

std::optional<std::string> hexHashOfResource(const edam::Resource* resource) {
    if (!resource || !resource->data.__isset.bodyHash) {
        return std::nullopt;
    }
    return hexOf(resource->data.bodyHash);
}

std::string makeSeal(const edam::Resource* image, const edam::Resource* thumbnail,
                     const std::optional<std::string>& annotation,
                     const std::optional<std::vector<std::string>>& tags) {
    auto imageHash = hexHashOfResource(image);
    auto thumbnailHash = hexHashOfResource(thumbnail);
    if (!imageHash || !thumbnailHash || !annotation || !tags) {
        logWarning(std::string("Making seal from incomplete data (") + (imageHash ? "" : "Im") +
                   (thumbnailHash ? "" : "Th") + (annotation ? "" : "An") + (tags ? "" : "Tg") + ") SEAL");
    }
    std::string joinedTags;
    if (tags) {
        for (std::size_t i = 0; i < tags->size(); ++i) {
            joinedTags += (i == 0 ? "" : "-") + (*tags)[i];
        }
    }
    std::string source = imageHash.value_or("(null)") + " " + thumbnailHash.value_or("(null)") + " " +
                         fnd::collapsedWhiteSpace(annotation.value_or("")) + " " + joinedTags;
    logVerbose("SEAL HASH SRC=<" + source + ">");
    return ex_hexMD5(source);
}

std::uint64_t hashForEDAMNote(const edam::Note& note) {
    return static_cast<std::uint64_t>(note.updated) +
           static_cast<std::uint64_t>(static_cast<std::int64_t>(note.updateSequenceNum));
}

std::uint64_t hashForEDAMNoteMetadata(const edam::NoteMetadata& metadata) {
    return static_cast<std::uint64_t>(metadata.updated) +
           static_cast<std::uint64_t>(static_cast<std::int64_t>(metadata.updateSequenceNum));
}

fnd::Date dateFromEDAMTimestamp(std::int64_t milliseconds) {
    return fnd::Date::fromUnixTime(static_cast<double>(milliseconds) / 1000.0);
}

std::int64_t timestampFromEDAMTimestamp(std::int64_t milliseconds) {
    return vd_formats::timestampFromDate(dateFromEDAMTimestamp(milliseconds));
}

std::int64_t edamTimestampFromDate(fnd::Date date) {
    return static_cast<std::int64_t>(std::llround(date.unixTime() * 1000.0));
}

VDNoteEntry noteEntryFromEDAMNote(const edam::Note& note) {
    VDNoteEntry entry;
    std::int64_t t = timestampFromEDAMTimestamp(note.updated);
    for (const auto& key : vd_formats::timestampKeys()) {
        entry[key] = t;
    }
    std::vector<std::string> tags = note.tagNames;
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    fnd::Array tagArray(tags.begin(), tags.end());
    entry[VDNoteEntryKeyTags] = tagArray;
    entry[VDNoteEntryKeyCreationDate] = dateFromEDAMTimestamp(note.created);
    if (note.__isset.content) {
        VDENMLParser parser;
        // The parser's text is already decoded: XML's own references by the XML parser, HTML's named ones by the
        // parser's entity step. Decoding it once more would turn a typed "&amp;" into "&".
        entry[VDNoteEntryKeyAnnotation] = parser.parseNote(note) ? parser.parsedText() : kFormatErrorAnnotation;
    }
    return entry;
}

const edam::Resource* imageResourceForEDAMNote(const edam::Note& note) {
    return firstResourceOfType(note, kImageMime);
}

const edam::Resource* thumbnailResourceForEDAMNote(const edam::Note& note) {
    return firstResourceOfType(note, kThumbnailMime);
}

const edam::Resource* existingResourceForHash(const std::string& hash, const edam::Note& note) {
    for (const auto& resource : note.resources) {
        if (auto hex = hexHashOfResource(&resource); hex && equalsIgnoringCase(*hex, hash.c_str())) {
            return &resource;
        }
    }
    return nullptr;
}

std::optional<fnd::Data> getDataForEDAMResource(const edam::Resource* resource, edam::NoteStoreIf& client,
                                                const std::string& token, fnd::Error* error) {
    std::string bytes;
    if (resource && resource->__isset.guid) {
        client.getResourceData(bytes, token, resource->guid);
    }
    if (bytes.empty()) {
        setError(error, fnd::Error(VDErrorDomain, VDErrorCodeResourceUnreadable));
        return std::nullopt;
    }
    return fnd::Data(bytes.begin(), bytes.end());
}

bool VDENMLParser::parseNote(const edam::Note& note) {
    if (!note.__isset.content) {
        return false;
    }
    fnd::XMLParser parser(note.content, {.maxBytes = kMaxContentBytes, .maxDepth = 256});
    parser.setDelegate(this);
    logVerbose("parsing ENML: " + vd_shortenedForLog(note.content));
    divDepth_ = 0;
    imageHashes_.clear();
    thumbnailHashes_.clear();
    text_.clear();
    if (!parser.parse()) {
        parserError_ = parser.parserError();
        logError("Could not parse ENML, error=" + parserError_.description());
        return false;
    }
    if (!text_.empty() && text_.back() == '\n') {
        text_.pop_back();
    }
    parsedText_ = text_;
    parsedThumbnailHash_ = thumbnailHashes_.empty() ? std::nullopt : std::optional(thumbnailHashes_.front());
    parsedImageHash_ = imageHashes_.empty() ? std::nullopt : std::optional(imageHashes_.front());
    return true;
}

void VDENMLParser::didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) {
    if (name == "en-media") {
        auto value = [&](const char* key) {
            auto it = attributes.find(key);
            return it == attributes.end() ? std::string() : it->second;
        };
        std::string hash = value("hash");
        std::string type = value("type");
        if (hash.empty()) {
            return;
        }
        if (type.empty()) {
            logError("Could not parse media mime.");
        } else if (type == kImageMime) {
            imageHashes_.push_back(hash);
        } else if (type == kThumbnailMime) {
            thumbnailHashes_.push_back(hash);
        }
    } else if (equalsIgnoringCase(name, "div")) {
        ++divDepth_;
    }
}

void VDENMLParser::didEndElement(const std::string& name) {
    if (equalsIgnoringCase(name, "div")) {
        if (imageHashes_.empty() && thumbnailHashes_.empty()) {
            text_ += '\n';
        }
        --divDepth_;
    }
}

void VDENMLParser::foundCharacters(const std::string& text) {
    if (divDepth_ >= 1) {
        text_ += text;
    }
}

void VDENMLParser::foundCDATA(const std::string& data) {
    logVerbose("parser (data): " + vd_shortenedForLog(data));
}

void VDENMLParser::foundComment(const std::string& comment) {
    logVerbose("parser (comment): " + vd_shortenedForLog(comment));
}

void VDENMLParser::foundUnknownEntity(const std::string& name) {
    logVerbose("parser (resent): " + name);
    std::string decoded = fnd::decodeHTMLEntities("&" + name + ";");
    if (divDepth_ >= 1) {
        text_ += decoded;
        logVerbose("parser (entity): " + decoded);
    }
}

std::map<std::string, std::string> applicationDataWithMeta(std::map<std::string, std::string> fullMap,
                                                           const std::string& metaText) {
    const std::string continuation = std::string(kMetaKey) + ".";
    for (auto it = fullMap.lower_bound(continuation); it != fullMap.end() && it->first.rfind(continuation, 0) == 0;) {
        it = fullMap.erase(it);
    }
    fullMap[kMetaKey] = metaText.substr(0, kMetaChunkLength);
    for (std::size_t at = kMetaChunkLength, index = 1; at < metaText.size(); at += kMetaChunkLength, ++index) {
        fullMap[continuation + std::to_string(index)] = metaText.substr(at, kMetaChunkLength);
    }
    return fullMap;
}

std::optional<std::string> metaFromApplicationData(const std::map<std::string, std::string>& fullMap) {
    auto first = fullMap.find(kMetaKey);
    if (first == fullMap.end()) {
        return std::nullopt;
    }
    std::string text = first->second;
    for (std::size_t index = 1;; ++index) {
        auto next = fullMap.find(std::string(kMetaKey) + "." + std::to_string(index));
        if (next == fullMap.end()) {
            return text;
        }
        text += next->second;
    }
}

} // namespace vd_evernote
