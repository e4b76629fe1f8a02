// EvernoteNoteFormat: how a note of the Evernote store is written as a note of the service and read back. The body
// is ENML: the annotation as one div per line, then the two pictures as media elements naming their resources by
// MD5 hash; the resources are the PNG ink bitmap ("image/png") and the JPEG thumbnail ("application/octet-stream",
// "thumbnail.jpg"); the application data entry "meta" keeps the creation date, per-field timestamps, info and the
// seal, which binds them to the pictures, annotation and tags they were written with (a text longer than the service
// takes in one value continues in "meta.1", "meta.2", …). VDENMLParser reads the
// annotation and the two picture hashes back out of a body, through the platform's XML parser, which never loads a
// DTD or an external entity. Notes already on the service carry this format, so its literals do not change.
// Free functions and a parser object used once; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/XMLParser.h"
#include "NoteStore/VDNote.h"
#include "edam/NoteStore.h"

namespace vd_evernote {

inline constexpr const char* kImageMime = "image/png";
inline constexpr const char* kThumbnailMime = "application/octet-stream";
inline constexpr const char* kThumbnailFileName = "thumbnail.jpg";
inline constexpr const char* kMetaKey = "meta";
inline constexpr const char* kSealKey = "seal";
inline constexpr const char* kFormatErrorAnnotation = "Format error in stored note";
// The service's longest note body.
inline constexpr std::size_t kMaxContentBytes = 5u << 20;
// The most characters the store puts in one application data value: the service takes at most 4092, and at most
// 4095 for the name ("meta.NN") and value together.
inline constexpr std::size_t kMetaChunkLength = 4000;

// The application data map with the meta text written into it: the text in "meta" when it fits in one value,
// else in "meta" and its continuations "meta.1", "meta.2", … Continuations of an earlier, longer text are removed;
// other clients' entries stay.
std::map<std::string, std::string> applicationDataWithMeta(std::map<std::string, std::string> fullMap,
                                                           const std::string& metaText);
// The meta text of an application data map ("meta" followed by its continuations); nullopt without "meta".
std::optional<std::string> metaFromApplicationData(const std::map<std::string, std::string>& fullMap);

// The ENML body: the (already entity-encoded) annotation as div lines, then the two media elements; a missing hash
// leaves its element out.
std::string noteENMLForAnnotation(const std::optional<std::string>& encodedAnnotation,
                                  const std::optional<std::string>& imageHash,
                                  const std::optional<std::string>& thumbnailHash);

// A resource holding the bytes (with their MD5 `bodyHash` and size) of that type; `hash` receives the hash as 32
// lower-case hex digits. The thumbnail type gets the file name "thumbnail.jpg".
edam::Resource resourceFromData(const fnd::Data& data, const std::string& mime, std::string* hash);

// The resource's `bodyHash` as lower-case hex, or nullopt when it has none.
std::optional<std::string> hexHashOfResource(const edam::Resource* resource);

// The seal: hex MD5 of "<image hash> <thumbnail hash> <collapsed annotation> <tags joined by '-'>"; a missing hash
// is "(null)", a missing annotation or tag list empty text. REQUIRES: the tags are sorted.
std::string makeSeal(const edam::Resource* image, const edam::Resource* thumbnail,
                     const std::optional<std::string>& annotation, const std::optional<std::vector<std::string>>& tags);

// The store hash of a version of a note: `updated` (ms) plus the update sequence number, as unsigned 64 bits.
std::uint64_t hashForEDAMNote(const edam::Note& note);
std::uint64_t hashForEDAMNoteMetadata(const edam::NoteMetadata& metadata);

// A service time (ms since 1970) as a date, and as a note timestamp.
fnd::Date dateFromEDAMTimestamp(std::int64_t milliseconds);
std::int64_t timestampFromEDAMTimestamp(std::int64_t milliseconds);
std::int64_t edamTimestampFromDate(fnd::Date date);

// The note entry a service note gives by itself: all six timestamps from `updated`, the tags, the creation date and
// the annotation read from the body ("Format error in stored note" when the body cannot be read).
VDNoteEntry noteEntryFromEDAMNote(const edam::Note& note);

// The first resource of that type, in the note's order; null when none.
const edam::Resource* imageResourceForEDAMNote(const edam::Note& note);
const edam::Resource* thumbnailResourceForEDAMNote(const edam::Note& note);
// The first resource whose body hash, in hex, is `hash`; null when none.
const edam::Resource* existingResourceForHash(const std::string& hash, const edam::Note& note);

// The resource's bytes fetched by its guid; nullopt with the application's error 520 when there is no resource or
// no bytes. The service's exceptions pass through to the caller.
std::optional<fnd::Data> getDataForEDAMResource(const edam::Resource* resource, edam::NoteStoreIf& client,
                                                const std::string& token, fnd::Error* error);

class VDENMLParser : private fnd::XMLParserDelegate {
public:
    // Reads the note's body; false (results unchanged) when it has none or it is not well-formed.
    [[nodiscard]] bool parseNote(const edam::Note& note);

    const std::string& parsedText() const { return parsedText_; }
    const std::optional<std::string>& parsedImageHash() const { return parsedImageHash_; }
    const std::optional<std::string>& parsedThumbnailHash() const { return parsedThumbnailHash_; }
    // Why the last parse failed.
    const fnd::Error& parserError() const { return parserError_; }

private:
    void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) override;
    void didEndElement(const std::string& name) override;
    void foundCharacters(const std::string& text) override;
    void foundCDATA(const std::string& data) override;
    void foundComment(const std::string& comment) override;
    void foundUnknownEntity(const std::string& name) override;

    std::int64_t divDepth_ = 0;
    std::vector<std::string> imageHashes_;
    std::vector<std::string> thumbnailHashes_;
    std::string text_;
    std::string parsedText_;
    std::optional<std::string> parsedImageHash_;
    std::optional<std::string> parsedThumbnailHash_;
    fnd::Error parserError_;
};

} // namespace vd_evernote
