#include "VDDropboxFolderListing.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/Locale.h"
#include "Localization.h"
#include "NoteStore/VDNoteStore.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Http/HttpClient.h"
#include "VDNoteFormats.h"
#include "VDServiceErrorText.h"

using svc::dbx::DropboxError;
using svc::dbx::ListResult;
using svc::dbx::Metadata;
using vd_dropbox::kDropboxErrorDomain;

namespace {

fnd::Error describedError(std::int64_t code, const std::string& description) {
    return fnd::Error::withDescription(kDropboxErrorDomain, code, description);
}

// The mapped error of a failure, with a text: the code's own text, or for other failures what its kind means.
fnd::Error chooserError(vd_dropbox::Route route, const DropboxError& failure) {
    if (failure.kind == DropboxError::Kind::Client && failure.underlying.domain == svc::http::kURLErrorDomain) {
        return failure.underlying;
    }
    const fnd::Error mapped = vd_dropbox::vd_errorForRouteError(route, failure);
    switch (mapped.code) {
    case vd_dropbox::kDropboxErrorRetryLater:
        return describedError(mapped.code, ex_translate("dropboxchooser_error_retrylater"));
    case vd_dropbox::kDropboxErrorNotFound:
        return describedError(mapped.code, ex_translate("dropboxchooser_error_notfound"));
    case vd_dropbox::kDropboxErrorInsufficientSpace:
        return describedError(mapped.code, ex_translate("dropboxchooser_error_nospace"));
    default:
        // The service's own words (its error summary, the HTTP status) are for the log, not the alert.
        EXLogWarning("Dropbox folder listing failed: %s", failure.description().c_str());
        if (failure.kind == DropboxError::Kind::InternalServer) {
            return describedError(mapped.code,
                                  ex_substitutingObjects(ex_translate("serviceerror_service_happened"), {"Dropbox"}) +
                                      " " + ex_translate("serviceerror_report_usercan"));
        }
        return describedError(mapped.code, vd_serviceErrorSentence(mapped, "Dropbox"));
    }
}

fnd::Error retryLaterError() {
    return describedError(vd_dropbox::kDropboxErrorRetryLater, ex_translate("dropboxchooser_error_retrylater"));
}

// One answer of the service, written by the client's handler before it leaves the group.
struct ListAnswer {
    std::optional<ListResult> result;
    std::optional<DropboxError> failure;
};

// Starts a call and waits for its answer at most `waitSeconds`; none when the wait ran out (the call is
// cancelled; its late answer lands in an answer nobody reads).
template <typename Start>
std::optional<ListAnswer> awaitAnswer(const fnd::DispatchQueuePtr& queue, double waitSeconds, Start start) {
    auto answer = std::make_shared<ListAnswer>();
    auto group = std::make_shared<fnd::DispatchGroup>();
    group->enter();
    auto task = start(queue, [answer, group](std::optional<ListResult> result, const DropboxError* failure) {
        answer->result = std::move(result);
        if (failure) {
            answer->failure = *failure;
        }
        group->leave();
    });
    if (!group->wait(waitSeconds)) {
        if (task) {
            task->cancel();
        }
        return std::nullopt;
    }
    return *answer;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

std::optional<std::vector<Metadata>> vd_listDropboxFolder(const std::shared_ptr<svc::dbx::DropboxClient>& client,
                                                          const std::string& path, double waitSeconds,
                                                          fnd::Error* error) {
    if (!client) {
        fnd::setError(error,
                      describedError(vd_dropbox::kDropboxErrorOther, ex_translate("dropboxchooser_notlinked_msg")));
        return std::nullopt;
    }
    // The client answers on a serial queue of the listing's own; this thread waits for each answer in turn.
    auto queue = fnd::DispatchQueue::serial("com.morvane.vindel.dropboxchooser.listing");
    const std::string listedPath = path == "/" ? "" : withoutTrailingSlash(path);
    std::vector<Metadata> entries;
    std::string cursor;
    int restarts = 0;
    bool restart = true;
    bool complete = false;
    for (;;) {
        if (restart) {
            entries.clear();
            cursor.clear();
            complete = false;
            auto first = awaitAnswer(queue, waitSeconds, [&](auto q, auto handler) {
                return client->listFolder(listedPath, false, false, q, handler);
            });
            if (!first) {
                fnd::setError(error, retryLaterError());
                return std::nullopt;
            }
            if (first->failure) {
                fnd::setError(error, chooserError(vd_dropbox::Route::ListFolder, *first->failure));
                return std::nullopt;
            }
            if (first->result) {
                entries.insert(entries.end(), first->result->entries.begin(), first->result->entries.end());
                complete = !first->result->hasMore;
                cursor = first->result->cursor;
            }
            restart = false;
        }
        if (complete) {
            return entries;
        }
        auto next = awaitAnswer(queue, waitSeconds,
                                [&](auto q, auto handler) { return client->listFolderContinue(cursor, q, handler); });
        if (!next) {
            fnd::setError(error, retryLaterError());
            return std::nullopt;
        }
        if (next->failure) {
            if (next->failure->kind == DropboxError::Kind::Route && next->failure->isRouteError("reset")) {
                // The service forgot the cursor: list again from the start, but not for ever.
                if (++restarts > kDropboxListingMaximumRestarts) {
                    fnd::setError(error, retryLaterError());
                    return std::nullopt;
                }
                restart = true;
                continue;
            }
            fnd::setError(error, chooserError(vd_dropbox::Route::ListFolderContinue, *next->failure));
            return std::nullopt;
        }
        if (!next->result) {
            // An answer with neither result nor error would ask the same page for ever.
            fnd::setError(error,
                          describedError(vd_dropbox::kDropboxErrorOther, "files/list_folder/continue: no answer"));
            return std::nullopt;
        }
        entries.insert(entries.end(), next->result->entries.begin(), next->result->entries.end());
        complete = !next->result->hasMore;
        cursor = next->result->cursor;
    }
}

fnd::Error vd_chooserErrorForCreateFolderError(const svc::dbx::DropboxError& error) {
    return chooserError(vd_dropbox::Route::CreateFolder, error);
}

std::vector<Metadata> vd_entriesDirectlyUnder(const std::string& path, std::vector<Metadata> entries) {
    const std::string folder = path == "/" ? "" : fnd::asciiLowercased(withoutTrailingSlash(path));
    std::erase_if(entries, [&](const Metadata& entry) {
        if (entry.tag == Metadata::Tag::Deleted || entry.name.empty() || entry.name.find('/') != std::string::npos ||
            entry.name == "." || entry.name == "..") {
            return true;
        }
        const std::string& where = entry.pathLower.empty() ? entry.pathDisplay : entry.pathLower;
        if (where.empty()) {
            return false;
        }
        // Directly under the folder: its path is the folder's followed by "/" and the entry's own name.
        return fnd::asciiLowercased(where) != folder + "/" + fnd::asciiLowercased(entry.name);
    });
    return entries;
}

int vd_compareFolderNames(const std::string& a, const std::string& b) {
    // One collator per thread (collators are not safe to share while comparing), remade when the locale changes.
    thread_local std::string collatorLocale;
    thread_local std::unique_ptr<icu::Collator> collator;
    const std::string locale = fnd::Locale::current().identifier();
    if (!collator || collatorLocale != locale) {
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale (a session without a language) collates by code point, upper case before lower case,
        // which no reader expects of a folder list; it gets the language-neutral order instead.
        const bool posix = locale == "C" || locale == "POSIX" || locale.ends_with("_POSIX");
        collator.reset(
            icu::Collator::createInstance(posix ? icu::Locale::getRoot() : icu::Locale(locale.c_str()), status));
        if (U_FAILURE(status) || !collator) {
            collator.reset();
            return fnd::compareStrings(a, b,
                                       fnd::CaseInsensitiveSearch | fnd::NumericSearch | fnd::WidthInsensitiveSearch |
                                           fnd::ForcedOrderingSearch);
        }
        // Secondary strength ignores case and width (tertiary differences); numbers compare by value.
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        collatorLocale = locale;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(a, b, status);
    if (r != UCOL_EQUAL && U_SUCCESS(status)) {
        return r == UCOL_LESS ? -1 : 1;
    }
    // Names equal to the collator still get a fixed order.
    return a == b ? 0 : (a < b ? -1 : 1);
}

std::vector<Metadata> vd_sortedFolders(const std::vector<Metadata>& entries) {
    std::vector<Metadata> folders;
    for (const auto& entry : entries) {
        if (entry.tag == Metadata::Tag::Folder) {
            folders.push_back(entry);
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Metadata& a, const Metadata& b) { return vd_compareFolderNames(a.name, b.name) < 0; });
    return folders;
}

std::uint64_t vd_numberOfNotes(const std::vector<Metadata>& entries) {
    std::uint64_t notes = 0;
    for (const auto& entry : entries) {
        if (entry.tag == Metadata::Tag::File && vd_formats::isMetadataFilename(entry.name)) {
            ++notes;
        }
    }
    return notes;
}

std::optional<std::string> vd_folderSummary(const std::vector<Metadata>& entries) {
    const std::uint64_t notes = vd_numberOfNotes(entries);
    if (notes >= 2) {
        return ex_substitutingObjects(ex_translate("dropboxchooser_foldersummary_notes"), {std::to_string(notes)});
    }
    if (notes == 1) {
        return ex_translate("dropboxchooser_foldersummary_1note");
    }
    if (entries.empty()) {
        return ex_translate("dropboxchooser_foldersummary_empty");
    }
    for (const auto& entry : entries) {
        if (entry.tag == Metadata::Tag::Folder) {
            return std::nullopt;
        }
    }
    if (entries.size() == 1) {
        return ex_translate("dropboxchooser_foldersummary_1file");
    }
    return ex_substitutingObjects(ex_translate("dropboxchooser_foldersummary_files"), {std::to_string(entries.size())});
}

std::string vd_trimmedFolderName(const std::string& typed) {
    auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0, end = typed.size();
    // ASCII white space and the no-break space (U+00A0) a keyboard may give.
    for (;;) {
        if (begin < end && isSpace(static_cast<unsigned char>(typed[begin]))) {
            ++begin;
        } else if (begin + 1 < end && typed.compare(begin, 2, "\xC2\xA0") == 0) {
            begin += 2;
        } else {
            break;
        }
    }
    for (;;) {
        if (end > begin && isSpace(static_cast<unsigned char>(typed[end - 1]))) {
            --end;
        } else if (end >= begin + 2 && typed.compare(end - 2, 2, "\xC2\xA0") == 0) {
            end -= 2;
        } else {
            break;
        }
    }
    return typed.substr(begin, end - begin);
}

std::optional<std::string> vd_folderNameProblem(const std::string& name) {
    if (name.empty()) {
        return "dropboxchooser_foldername_empty";
    }
    if (name == "." || name == "..") {
        return "dropboxchooser_foldername_dots";
    }
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        return "dropboxchooser_foldername_slash";
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // C0 controls, DEL, and the C1 controls U+0080…U+009F (0xC2 0x80…0x9F in UTF-8).
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            return "dropboxchooser_foldername_control";
        }
    }
    if (name.size() > 255) {
        return "dropboxchooser_foldername_long";
    }
    return std::nullopt;
}

std::string vd_dropboxChildPath(const std::string& parent, const std::string& name) {
    const std::string base = withoutTrailingSlash(parent);
    return (base == "/" || base.empty() ? "" : base) + "/" + name;
}

std::string vd_dropboxLastComponent(const std::string& path) {
    const std::string trimmed = withoutTrailingSlash(path);
    if (trimmed.empty() || trimmed == "/") {
        return "/";
    }
    return trimmed.substr(trimmed.rfind('/') + 1);
}

bool vd_sameDropboxPath(const std::string& a, const std::string& b) {
    return fnd::compareStrings(withoutTrailingSlash(a), withoutTrailingSlash(b), fnd::CaseInsensitiveSearch) == 0;
}
