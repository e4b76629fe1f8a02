/*
 * Imports a zip package of notes, described by a metadata.json, into the controller's stores on a
 * global queue. After the directory check it parses the metadata, picks translation tables and
 * indexes the pictures by name. It then walks the notes twice: the first pass reads and decodes
 * the pictures they name, so a damaged one ends the import before a note exists, and the second
 * builds each note's data. Store access, note creation and tag colours hop synchronously to the
 * main queue, so the main queue must not wait for an import. The counts and the failure are shared
 * by these stages and reach the completion on the main queue.
 */
#include "VDNotesController+Vindelzar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/JSON.h"
#include "Foundation/Semaphore.h"
#include "Foundation/TypeIdentifiers.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Graphics/Image.h"
#include "Graphics/ImageIO.h"
#include "NoteStoreConstants.h"
#include "VDImagePreparationContext.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesController.h"

namespace fs = std::filesystem;

namespace {

// Side in pixels of the white page given to an unprocessed note without a picture; at one byte per
// pixel its buffer takes 4000 × 4000 = 16,000,000 bytes before encoding.
constexpr std::size_t kBlankPageSide = 4000;

using Table = const fnd::Dictionary*;

// Looks the text up exactly as written, case included, in the primary table and then in the
// fallback. A null table is passed over, and an entry that is not text lets the search go on to
// the next table. Without a translation the text itself comes back, so the result can be used
// directly.
std::string translate(const std::string& text, Table primary, Table fallback) {
    for (Table table : {primary, fallback}) {
        if (!table) {
            continue;
        }
        if (auto it = table->find(text); it != table->end()) {
            if (it->second.isString()) {
                return it->second.stringValue();
            }
            EXLogWarning("[VZAR] the translation of \"%s\" is not text; the text is kept", text.c_str());
        }
    }
    return text;
}

// The typed value of a key, or nullptr with a warning when it is there with another type.
const fnd::Value* member(const fnd::Dictionary& object, const char* key, bool (fnd::Value::*test)() const,
                         const char* what) {
    // An absent key and a JSON null both count as not given and stay silent; a warning is kept for
    // a value of the wrong type. The pointer returned leads into the dictionary passed in, which
    // must outlive it.
    auto it = object.find(key);
    if (it == object.end() || it->second.isNull()) {
        return nullptr;
    }
    if (!(it->second.*test)()) {
        EXLogWarning("[VZAR] \"%s\" is not %s and is skipped: %s", key, what, it->second.description().c_str());
        return nullptr;
    }
    return &it->second;
}

// Null stands for data that no image source accepts as well as for an image that cannot be made,
// so callers need one check for both.
gfx::ImageRef decodePicture(const fnd::Data& data) {
    auto source = gfx::ImageSource::createWithData(data);
    return source ? source->createImageAtIndex(0) : nullptr;
}

// The quality of 0.8 applies to JPEG alone; PNG gets an empty property list. A failure is logged
// here and returned as nullopt, which callers turn into empty note data and so into a skipped
// note.
std::optional<fnd::Data> encode(const gfx::ImageRef& image, bool png) {
    fnd::Data data;
    std::string error;
    fnd::Dictionary properties;
    if (!png) {
        properties[gfx::kImageDestinationLossyCompressionQuality] = 0.8;
    }
    const bool encoded = png ? gfx::codecs::encodePNG(image, properties, data, error)
                             : gfx::codecs::encodeJPEG(image, properties, data, error);
    if (!encoded) {
        EXLogWarning("[VZAR] a picture could not be encoded: %s", error.c_str());
        return std::nullopt;
    }
    return data;
}

// The page processing of a camera shot: prepare, crop to the whole picture, set the brightness, compute.
bool processPicture(const gfx::ImageRef& picture, double brightness, fnd::Data& imageData, fnd::Data& thumbnailData) {
    fnd::Error error;
    auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(picture), &error);
    if (!context) {
        EXLogWarning("[VZAR] a picture cannot be processed: %s", error.description().c_str());
        return false;
    }
    // The semaphore is shared with the completion block because preparation may finish after the
    // wait below has timed out; a semaphore on the stack would be gone by then.
    auto prepared = std::make_shared<fnd::Semaphore>();
    context->prepareContextWithCompletion([prepared] { prepared->signal(); });
    // This blocks the calling thread for at most the store service timeout. The signal says that
    // preparation ended, not that it worked, hence the second test.
    if (!prepared->wait(VDNoteStore::serviceWaitTimeout()) || !context->prepared()) {
        EXLogWarning("[VZAR] a picture was not prepared in time or could not be");
        return false;
    }
    context->setCropFrameToImageFrame();
    context->setBrightness(brightness);
    gfx::ImageHandle page;
    std::optional<fnd::Data> image, thumbnail;
    std::optional<fnd::Error> computeError;
    context->computeImage(page, image, thumbnail, computeError);
    // Both results are needed. The output parameters are written only past this point, so a
    // failure leaves the caller's data as it was.
    if (!image || !thumbnail) {
        EXLogWarning("[VZAR] a picture could not be computed: %s",
                     computeError ? computeError->description().c_str() : "no page");
        return false;
    }
    imageData = std::move(*image);
    thumbnailData = std::move(*thumbnail);
    return true;
}

// The error of an import stopped on request (the platform's "user cancelled" code).
constexpr std::int64_t kUserCancelledError = 3072;

// Whether the store holds a note of this annotation created at this moment: a note an earlier, cut-off attempt of
// the same import made. The dates may have gone through the store's files, which keep them to the second or so.
// Whether a store holds the note already: one of the same annotation, made at the same moment when `creationDate` is
// given. Every store counts: a note moved since to another store is still there.
bool noteAlreadyMade(const std::vector<VDNoteStorePtr>& stores, const std::optional<std::string>& annotation,
                     std::optional<fnd::Date> creationDate) {
    return std::any_of(stores.begin(), stores.end(), [&](const VDNoteStorePtr& store) {
        const auto notes = store->notes().get();
        return std::any_of(notes.begin(), notes.end(), [&](const VDNotePtr& note) {
            // Annotations are compared as optionals, so two notes without one are equal here. When
            // no creation date is given, any note without annotation therefore matches another
            // such note.
            if (note->annotation() != annotation) {
                return false;
            }
            const auto date = note->creationDate();
            // Dates 0.4 seconds apart match and dates a full second apart do not. A stored note
            // without a date never matches when a date is asked for.
            return !creationDate || (date && std::abs(date->timeIntervalSince(*creationDate)) < 1.0);
        });
    });
}

// The comparison is exact and case-sensitive; any other name, an unknown one included, means the
// local store.
std::string storeTypeForName(const std::string& name) {
    if (name == "icloud") {
        return VDNoteStoreTypeICloud;
    }
    if (name == "dropbox") {
        return VDNoteStoreTypeDropbox;
    }
    if (name == "evernote") {
        return VDNoteStoreTypeEvernote;
    }
    return VDNoteStoreTypeLocal;
}

} // namespace

// Reduces a locale to the key form of the translation tables: the language plus a four-letter
// script, in lower case. "zh-Hans_CN" gives "zh-hans", while "pt-BR" gives "pt" because a
// two-letter region is dropped.
std::string vd_languageIdentifier(const std::string& localeIdentifier) {
    std::vector<std::string> parts;
    std::string part;
    // The added "-" closes the last part, which would otherwise not be pushed.
    for (char c : localeIdentifier + "-") {
        if (c == '-' || c == '_' || c == '.' || c == '@') {
            parts.push_back(part);
            part.clear();
            // What follows "." or "@" is an encoding or a modifier, not part of the language:
            // "en_US.UTF-8" stops after "en" and "US" and yields "en".
            if (c == '.' || c == '@') {
                break;
            }
        } else {
            part += c;
        }
    }
    if (parts.empty()) {
        return {};
    }
    std::string identifier = fnd::asciiLowercased(parts[0]);
    if (parts.size() > 1 && parts[1].size() == 4 &&
        std::all_of(parts[1].begin(), parts[1].end(), [](unsigned char c) { return std::isalpha(c); })) {
        identifier += "-" + fnd::asciiLowercased(parts[1]);
    }
    return identifier;
}

// Reads day-month-year and a 24-hour time as local time: "05-03-24 14:30" is 5 March 2024, half
// past two in the afternoon, in the time zone of the machine. Text in another form gives nullopt,
// and the caller then falls back on other dates.
std::optional<double> VDVindelzarUnixTimeFromDateText(const std::string& text) {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, consumed = 0;
    // %n stores how many characters were read and is not counted in the result, so 5 means that
    // all the numbers were found. Comparing it with the text's size refuses trailing characters,
    // such as seconds after the minutes.
    if (std::sscanf(text.c_str(), "%2d-%2d-%2d %2d:%2d%n", &day, &month, &year, &hour, &minute, &consumed) != 5 ||
        static_cast<std::size_t>(consumed) != text.size() || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59) {
        return std::nullopt;
    }
    // Two-digit years fall in the century that puts them at most 20 years ahead of now.
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    int fullYear = 2000 + year;
    // If the current year is 2030, 50 stays 2050 because that is exactly 20 years ahead, and 51
    // becomes 1951.
    if (fullYear > today.tm_year + 1900 + 20) {
        fullYear -= 100;
    }
    std::tm local{};
    local.tm_year = fullYear - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    // A negative value makes mktime work out whether daylight saving time applies on that date; 0
    // would shift summer times by an hour where it does.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    // mktime normalises impossible dates instead of refusing them: 31-02 turns into a day in early
    // March. The changed day of the month gives this away.
    if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day) {
        return std::nullopt;
    }
    return static_cast<double>(seconds);
}

// Returns at once; the outcome is reported through the completion alone. A failure can come with a
// count above zero, since notes made before it are kept.
void importVindelzarFromURL(VDNotesController& controller, const fs::path& url, VDVindelzarCompletion completion,
                            VDVindelzarImportOptions options) {
    // The block holds this reference so that the controller outlives the import; the controller
    // must therefore already be owned by a shared pointer.
    auto owner = controller.shared_from_this();
    fnd::DispatchQueue::global()->async([owner, url, completion = std::move(completion), options = std::move(options)] {
        std::int64_t created = 0, skipped = 0;
        std::optional<fnd::Error> failure;
        // The work sits in a lambda called on the spot, so that a return at any stage ends the
        // import and still reaches the completion below. Stages that fail set `failure` before
        // returning.
        [&] {
            fnd::Error error;
            auto reader = VDOpenCheckedArchive(url, &error);
            if (!reader) {
                EXLogError("[VZAR] the package %s is refused: %s", url.string().c_str(), error.description().c_str());
                failure = error;
                return;
            }
            const auto& entries = reader->entries();
            std::optional<fnd::Value> metadata;
            // The first metadata.json in directory order counts, in whatever folder it lies; later
            // ones are not looked at. One that cannot be read or is not an object ends the import
            // rather than letting the search go on.
            for (const auto& entry : entries) {
                if (entry.lastComponent() != "metadata.json" || entry.isDirectory()) {
                    continue;
                }
                auto data = reader->readData(entry.index, VDArchiveMaximumMetadataSize, &error);
                if (!data) {
                    failure = VDArchiveRejectedError(url, error);
                    return;
                }
                metadata = fnd::jsonFromData(*data, &error);
                if (!metadata || !metadata->isDictionary()) {
                    failure = VDArchiveRejectedError(url, entry.name, "the metadata is not a JSON object");
                    return;
                }
                break;
            }
            if (!metadata) {
                failure = VDArchiveRejectedError(url, "", "the package has no metadata.json");
                return;
            }
            const fnd::Dictionary& root = *metadata->getDictionary();

            // Translation tables: the first preferred language's, and as fallback the first later different one
            // that the package has, else English.
            Table primary = nullptr, fallback = nullptr;
            // With the languages fr-FR, fr-CA and de-DE, "fr" is primary, fr-CA reduces to the
            // same identifier and is passed over, and "de" becomes the fallback if the package has
            // it. The primary may stay null, in which case the fallback serves alone.
            if (const fnd::Value* localization = member(root, "localization", &fnd::Value::isDictionary, "an object")) {
                const auto& tables = *localization->getDictionary();
                auto table = [&](const std::string& identifier) -> Table {
                    auto it = tables.find(identifier);
                    return it != tables.end() && it->second.isDictionary() ? it->second.getDictionary() : nullptr;
                };
                const auto languages =
                    options.preferredLanguages ? *options.preferredLanguages : fnd::preferredLanguages();
                if (!languages.empty()) {
                    const std::string first = vd_languageIdentifier(languages[0]);
                    primary = table(first);
                    for (std::size_t i = 1; i < languages.size() && !fallback; ++i) {
                        const std::string identifier = vd_languageIdentifier(languages[i]);
                        if (identifier != first) {
                            fallback = table(identifier);
                        }
                    }
                }
                if (!fallback) {
                    fallback = table("en");
                }
            }
            // A package of this format puts its notes in the local store, whatever store they
            // name.
            bool fakeNote = false;
            if (const fnd::Value* format = member(root, "format", &fnd::Value::isString, "text")) {
                fakeNote = fnd::asciiLowercased(format->stringValue()) == "fakenote";
            }

            // Pictures by their last name component in lower case; a later one of the same name wins.
            std::map<std::string, std::size_t> pictures;
            // Folders are ignored, so "a/Page.PNG" and "b/page.png" share the key "page.png".
            // Names that begin with a dot, such as "._page.png", are left out, or they could be
            // taken for pictures by their extension.
            for (const auto& entry : entries) {
                const std::string last = entry.lastComponent();
                if (!entry.isRegularFile() || last.empty() || last[0] == '.') {
                    continue;
                }
                const std::string extension = fnd::asciiLowercased(fs::path(last).extension().string());
                // The extension still has its dot here: a size above 1 rules out a name that
                // merely ends in ".", and substr(1) turns ".png" into "png".
                if (extension.size() > 1 &&
                    fnd::TypeIdentifiers::conformsTo(
                        fnd::TypeIdentifiers::preferredIdentifierForExtension(extension.substr(1)), "public.image")) {
                    pictures[fnd::asciiLowercased(last)] = entry.index;
                }
            }
            // Reads a picture entry and checks that it is a PNG or JPEG image of a reasonable size.
            auto readPicture = [&](const std::string& name, bool& stop) -> std::optional<fnd::Data> {
                auto it = pictures.find(name);
                if (it == pictures.end()) {
                    return std::nullopt;
                }
                const std::string& entryName = entries[it->second].name;
                auto data = reader->readData(it->second, VDArchiveMaximumEntrySize, &error);
                if (!data) {
                    failure = VDArchiveRejectedError(url, error);
                    stop = true;
                    return std::nullopt;
                }
                const VDPictureHeader header = VDReadPictureHeader(*data);
                // A header that does not give the size leaves width and height at 0 and is refused
                // too. The check comes before decoding, so an oversized picture is turned away
                // without its pixels being unpacked.
                if (header.type.empty() || header.width == 0 || header.height == 0 ||
                    header.width > VDArchiveMaximumPictureSide || header.height > VDArchiveMaximumPictureSide) {
                    fnd::Error refused = VDArchiveRejectedError(
                        url, entryName,
                        header.type.empty() ? "the picture is not a PNG or JPEG image"
                                            : "the picture is larger than 16,384 pixels a side, or empty");
                    refused.code = VDErrorCodeResourceUnreadable;
                    failure = refused;
                    stop = true;
                    return std::nullopt;
                }
                return data;
            };

            const fnd::Value* notesValue = member(root, "notes", &fnd::Value::isArray, "an array");
            // Every picture a note names is read and decoded before the first note is made: a damaged package
            // makes no note.
            for (const fnd::Value& noteValue : notesValue ? *notesValue->getArray() : fnd::Array{}) {
                const fnd::Dictionary* note = noteValue.getDictionary();
                for (const char* key : {"imageName", "thumbnail"}) {
                    auto it = note ? note->find(key) : fnd::Dictionary::const_iterator{};
                    // Malformed notes and names are passed over silently here; the second pass
                    // warns about them, so each is reported once.
                    if (!note || it == note->end() || !it->second.isString()) {
                        continue;
                    }
                    const std::string name = fnd::asciiLowercased(it->second.stringValue());
                    bool stop = false;
                    const auto picture = readPicture(name, stop);
                    if (stop) {
                        return;
                    }
                    // A name without a picture in the package is no error at this point. Decoded
                    // pictures are dropped again after the check, which keeps one picture at a
                    // time in memory, and the second pass reads them anew.
                    if (picture && !decodePicture(*picture)) {
                        fnd::Error refused =
                            VDArchiveRejectedError(url, entries[pictures[name]].name, "the picture cannot be decoded");
                        refused.code = VDErrorCodeResourceUnreadable;
                        failure = refused;
                        return;
                    }
                }
            }
            // Made for the first note that needs it and reused for later ones, as encoding a page
            // of this size for each would be wasteful.
            std::optional<fnd::Data> blankPage;
            // Taken once, so that offsets of different notes count back from the same moment and
            // keep their order.
            const fnd::Date importTime = options.importDate.value_or(fnd::Date::now());
            for (const fnd::Value& noteValue : notesValue ? *notesValue->getArray() : fnd::Array{}) {
                if (!noteValue.isDictionary()) {
                    EXLogWarning("[VZAR] a note that is not an object is skipped");
                    ++skipped;
                    continue;
                }
                const fnd::Dictionary& note = *noteValue.getDictionary();
                const fnd::Value* imageName = member(note, "imageName", &fnd::Value::isString, "text");
                const fnd::Value* thumbnailName = member(note, "thumbnail", &fnd::Value::isString, "text");
                // Notes are processed unless they say otherwise; a value that is neither number
                // nor text leaves this default in place.
                bool processImage = true;
                if (auto it = note.find("processImage"); it != note.end() && !it->second.isNull()) {
                    if (it->second.isNumber() || it->second.isString()) {
                        processImage = it->second.boolValue();
                    } else {
                        EXLogWarning("[VZAR] \"processImage\" is not a truth value and is skipped");
                    }
                }
                bool stop = false;
                std::optional<fnd::Data> picture =
                    imageName ? readPicture(fnd::asciiLowercased(imageName->stringValue()), stop) : std::nullopt;
                if (stop) {
                    return;
                }
                fnd::Data imageData, thumbnailData;
                // Processing computes the thumbnail together with the page, so the note's own
                // "thumbnail" is not used in this branch. A note whose picture is missing or
                // cannot be processed is skipped, and the import goes on.
                if (processImage) {
                    const gfx::ImageRef decoded = picture ? decodePicture(*picture) : nullptr;
                    double brightness = 0;
                    if (const fnd::Value* value = member(note, "brightness", &fnd::Value::isNumber, "a number")) {
                        brightness = static_cast<float>(value->doubleValue());
                    }
                    if (!decoded || !processPicture(decoded, brightness, imageData, thumbnailData)) {
                        ++skipped;
                        continue;
                    }
                } else {
                    // Without processing, the picture may be missing: the note gets a white page
                    // (255 is white in 8-bit gray). It still needs a thumbnail from the package to
                    // pass the check further down.
                    if (!picture) {
                        if (!blankPage) {
                            blankPage = encode(
                                gfx::makeGrayImage(kBlankPageSide, kBlankPageSide,
                                                   std::vector<std::uint8_t>(kBlankPageSide * kBlankPageSide, 255)),
                                true);
                        }
                        if (blankPage) {
                            imageData = *blankPage;
                        }
                    } else if (VDReadPictureHeader(*picture).type == "public.png") {
                        imageData = std::move(*picture);
                    } else if (auto png = encode(decodePicture(*picture), true)) {
                        imageData = std::move(*png);
                    }
                    std::optional<fnd::Data> thumbnail =
                        thumbnailName ? readPicture(fnd::asciiLowercased(thumbnailName->stringValue()), stop)
                                      : std::nullopt;
                    if (stop) {
                        return;
                    }
                    // Thumbnails are handed on as JPEG, so here it is the PNG ones that are
                    // converted.
                    if (thumbnail && VDReadPictureHeader(*thumbnail).type == "public.jpeg") {
                        thumbnailData = std::move(*thumbnail);
                    } else if (thumbnail) {
                        if (auto jpeg = encode(decodePicture(*thumbnail), false)) {
                            thumbnailData = std::move(*jpeg);
                        }
                    }
                }
                // Empty data is how the steps above report a missing thumbnail or a failed
                // encoding; such a note counts as skipped and does not end the import.
                if (imageData.empty() || thumbnailData.empty()) {
                    ++skipped;
                    continue;
                }
                VDTagSet tags;
                if (const fnd::Value* values = member(note, "tags", &fnd::Value::isArray, "an array")) {
                    for (const auto& tag : *values->getArray()) {
                        if (tag.isString()) {
                            // Translation comes before lowercasing because the tables are searched
                            // with the tag as the package spells it.
                            tags.insert(fnd::asciiLowercased(translate(tag.stringValue(), primary, fallback)));
                        } else {
                            EXLogWarning("[VZAR] a tag that is not text is skipped");
                        }
                    }
                }
                std::optional<std::string> annotation;
                if (const fnd::Value* value = member(note, "annotation", &fnd::Value::isString, "text")) {
                    annotation = translate(value->stringValue(), primary, fallback);
                }
                std::optional<double> unixTime;
                if (const fnd::Value* value = member(note, "date", &fnd::Value::isString, "text")) {
                    unixTime = VDVindelzarUnixTimeFromDateText(value->stringValue());
                }
                // A readable "date" wins, then "dateOffset" in whole seconds before the import,
                // then the import time itself. An offset of 3600 dates the note one hour back;
                // offsets below 1 are ignored, so a note is not dated in the future this way.
                fnd::Date creationDate = unixTime ? fnd::Date::fromUnixTime(*unixTime) : importTime;
                if (!unixTime) {
                    if (const fnd::Value* offset = member(note, "dateOffset", &fnd::Value::isNumber, "a number")) {
                        if (offset->integerValue() >= 1) {
                            creationDate = importTime.addingTimeInterval(-static_cast<double>(offset->integerValue()));
                        }
                    }
                }
                std::string storeType = VDNoteStoreTypeLocal;
                if (const fnd::Value* value = member(note, "store", &fnd::Value::isString, "text")) {
                    storeType = storeTypeForName(value->stringValue());
                }
                // Store names count only for packages imported with `fromBundle`; notes of other
                // packages go to the local store.
                if (fakeNote || !options.fromBundle) {
                    storeType = VDNoteStoreTypeLocal;
                }
                enum class Outcome { Made, Failed, AlreadyMade, Stopped };
                // The stop request, the choice of store, the search for an existing note and the
                // creation share one block, so no other work on the main queue can come between
                // the search and the creation.
                const Outcome outcome = fnd::DispatchQueue::main()->sync([&] {
                    if (options.shouldStop && options.shouldStop()) {
                        return Outcome::Stopped;
                    }
                    VDNoteStorePtr store;
                    // The wanted type is tried first and the local one second; if neither has a
                    // store, the controller's first store of any type is taken.
                    for (const auto& type : {storeType, std::string(VDNoteStoreTypeLocal)}) {
                        if (auto stores = owner->noteStoresWithType(type); stores && !stores->empty()) {
                            store = stores->front();
                            break;
                        }
                    }
                    if (!store) {
                        const auto all = owner->noteStores();
                        store = all.empty() ? nullptr : all.front();
                    }
                    if (!store) {
                        return Outcome::Failed;
                    }
                    // A note without date or offset carries the import time, so a repeated import
                    // recognises it by date only if it is given the same `importDate`. Notes made
                    // earlier in this run are found as well: a second note with equal annotation
                    // and date is not made.
                    if (options.skipsNotesAlreadyMade &&
                        noteAlreadyMade(owner->noteStores(), annotation,
                                        options.comparesCreationDates ? std::optional(creationDate) : std::nullopt)) {
                        return Outcome::AlreadyMade;
                    }
                    fnd::Error createError;
                    if (!store->createNoteWithImageData(imageData, thumbnailData, tags, annotation, creationDate,
                                                        &createError)) {
                        EXLogWarning("[VZAR] a note could not be created: %s", createError.description().c_str());
                        return Outcome::Failed;
                    }
                    return Outcome::Made;
                });
                // Notes already made stay in their stores, and `created` still tells the
                // completion how many there are. The tag colours below are not applied.
                if (outcome == Outcome::Stopped) {
                    EXLogWarning("[VZAR] the import of %s was stopped after %lld notes", url.string().c_str(),
                                 static_cast<long long>(created));
                    failure = fnd::Error::withDescription(fnd::kCocoaErrorDomain, kUserCancelledError,
                                                          "The import was stopped before all its notes were made.");
                    return;
                }
                // A note found already made adds to neither count, so the two can sum to less than
                // the package's number of notes.
                if (outcome == Outcome::Made) {
                    ++created;
                } else if (outcome == Outcome::Failed) {
                    ++skipped;
                }
            }

            // Colours come after the notes and are applied even when no note was made. An unknown
            // colour loses only its own tag's setting.
            if (const fnd::Value* colors = member(root, "tagColors", &fnd::Value::isDictionary, "an object")) {
                const auto& identifiers = VDNotesController::identifiersForTagsIndexedColors();
                for (const auto& [tag, color] : *colors->getDictionary()) {
                    auto it = std::find(identifiers.begin(), identifiers.end(), color.stringValue());
                    if (!color.isString() || it == identifiers.end()) {
                        EXLogWarning("[VZAR] the colour of tag \"%s\" is not one of ours and is skipped", tag.c_str());
                        continue;
                    }
                    // The controller takes a colour by its position in the identifier list: the
                    // third identifier is index 2.
                    const std::int64_t index = it - identifiers.begin();
                    const std::string name = translate(tag, primary, fallback);
                    fnd::DispatchQueue::main()->sync([&] { owner->setColorIndex(index, name); });
                }
            }
        }();
        // Posted without waiting, as nothing is left to do on this queue; the block therefore
        // holds its own copies of the counts, the failure and the completion.
        fnd::DispatchQueue::main()->async([created, skipped, failure, completion] {
            if (completion) {
                completion(created, skipped, failure);
            }
        });
    });
}
