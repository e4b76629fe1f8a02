#include "VDDocumentOpening.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "Foundation/AsciiCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/URL.h"
#include "Localization.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "PrintableText.h"
#include "VDAppDelegate.h"
#include "VDImageImport.h"
#include "VDNotesArchiveImportRoad.h"

namespace fs = std::filesystem;

namespace {

bool isLinkNotFile(const std::string& argument) {
    const auto url = fnd::URL::parse(argument);
    return url && !url->scheme().empty() && !url->isFileURL();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A document whose outcome comes later, through the archive road's or the package import's end handler.
struct Pending {
    std::string target;
    VDAppDelegate::DocumentRoad road = VDAppDelegate::DocumentRoad::None;
    std::function<void(const VDDocumentOutcome&)> done;
    std::function<void(const std::string& question)> asking;

    void answer(int status, const std::string& message, const std::string& windowText = {},
                std::vector<VDNotePtr> notes = {}) {
        if (auto finish = std::move(done)) {
            done = nullptr;
            // The imports and downloads say their failures in the window themselves.
            const bool told = road == VDAppDelegate::DocumentRoad::Archive ||
                              road == VDAppDelegate::DocumentRoad::SampleLink ||
                              road == VDAppDelegate::DocumentRoad::Package;
            finish({status, message, told, windowText, std::move(notes)});
        }
    }
    bool answered() const { return !done; }
};

// The document being handed to the delegate (its refusals can come before openDocumentURL returns), and those
// waiting for their import to end, oldest first.
std::shared_ptr<Pending> gOpening;
std::deque<std::shared_ptr<Pending>> gWaiting;

// The document being opened, or the oldest waiting one of `roads`, that `matches`; taken off the list with `take`.
std::shared_ptr<Pending> findWaiting(std::initializer_list<VDAppDelegate::DocumentRoad> roads,
                                     const std::function<bool(const Pending&)>& matches, bool take) {
    if (gOpening && !gOpening->answered() && (!matches || matches(*gOpening))) {
        return gOpening;
    }
    for (auto it = gWaiting.begin(); it != gWaiting.end(); ++it) {
        const auto road = (*it)->road;
        if (std::find(roads.begin(), roads.end(), road) != roads.end() && (!matches || matches(**it))) {
            auto found = *it;
            if (take) {
                gWaiting.erase(it);
            }
            return found;
        }
    }
    return nullptr;
}

// The oldest waiting document that the end of `roads` answers, taken off the list.
std::shared_ptr<Pending> takeWaiting(std::initializer_list<VDAppDelegate::DocumentRoad> roads,
                                     const std::function<bool(const Pending&)>& matches = nullptr) {
    return findWaiting(roads, matches, true);
}

// Tells the document that a road's question concerns (it stays waiting for the answer).
void tellQuestion(std::initializer_list<VDAppDelegate::DocumentRoad> roads, const std::string& question) {
    if (auto pending = findWaiting(roads, nullptr, false); pending && pending->asking) {
        pending->asking(question);
    }
}

bool cancelledInWindow(const std::optional<fnd::Error>& error) {
    return error && error->domain == VDErrorDomain && error->code == VDErrorCodeCancelledInWindow;
}

constexpr const char* kCancelledInWindow = "Cancelled in the window.";

// Installs the end handlers once for the delegate (a handler must not be replaced while it runs: the next document
// of a hand-off is opened from within the previous one's end).
void listenForEnds(VDAppDelegate& delegate) {
    using Road = VDAppDelegate::DocumentRoad;
    static std::weak_ptr<VDAppDelegate> listening;
    if (listening.lock().get() == &delegate) {
        return;
    }
    listening = delegate.shared_from_this();
    const auto bundled = fnd::Bundle::main()->pathForResource("samplenotes", "vindelzar");
    delegate.setPackageEndHandler([bundled](const std::string& source, std::int64_t created, std::int64_t skipped,
                                            const std::optional<fnd::Error>& error) {
        // The first launch's sample notes end here too: they answer nobody unless they were the document.
        const bool firstLaunchSamples = bundled && source == bundled->string();
        auto pending = takeWaiting({Road::SampleLink, Road::Package},
                                   [&](const Pending& p) { return !firstLaunchSamples || p.target == source; });
        if (!pending) {
            return;
        }
        if (cancelledInWindow(error)) {
            pending->answer(VDCancelledInWindowStatus, kCancelledInWindow);
            return;
        }
        if (error || created <= 0) {
            pending->answer(1, error ? error->localizedDescription() : "No note was made from the package.");
            return;
        }
        pending->answer(0, std::to_string(created) + " notes made from the package" +
                               (skipped ? " (" + std::to_string(skipped) + " skipped)" : ""));
    });
    delegate.setDocumentQuestionHandler(
        [](const std::string&, const std::string& question) { tellQuestion({Road::SampleLink}, question); });
    if (auto road = delegate.notesArchiveImportRoad()) {
        road->setQuestionHandler(
            [](const std::filesystem::path&, const std::string& question) { tellQuestion({Road::Archive}, question); });
        road->setEndHandler(
            [](bool success, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>& error) {
                auto pending = takeWaiting({Road::Archive});
                if (!pending) {
                    return;
                }
                if (cancelledInWindow(error)) {
                    pending->answer(VDCancelledInWindowStatus, kCancelledInWindow);
                    return;
                }
                if (!success || error) {
                    // The notes an import that ended short leaves in the store are waited for like those of one
                    // that ended well.
                    pending->answer(1, error ? error->localizedDescription() : "The archive was not imported.", {},
                                    notes);
                    return;
                }
                std::string store;
                if (!notes.empty() && notes.front()->store()) {
                    store = " into " + notes.front()->store()->name();
                }
                const std::string counted =
                    notes.size() == 1 ? "1 note" : std::to_string(notes.size()) + " notes";
                pending->answer(0, counted + " imported from the archive" + store, {}, notes);
            });
    }
}

} // namespace

std::optional<std::string> VDUnreadableLinkReason(const std::string& argument) {
    if (!fnd::asciiLowercased(argument.substr(0, 7)).starts_with("vindel:") || fnd::URL::parse(argument)) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < argument.size(); ++at) {
        const auto c = static_cast<unsigned char>(argument[at]);
        if (c <= 0x20 || c == 0x7f) {
            return c == '\n' || c == '\r' ? std::string("it holds a line break, which a link writes as %0A")
                   : c == ' '             ? std::string("it holds a space, which a link writes as %20")
                                          : std::string("it holds a control character, which a link must escape");
        }
        if (c == '%' && (at + 2 >= argument.size() || !isHexDigit(argument[at + 1]) || !isHexDigit(argument[at + 2]))) {
            return "\"" + ex_printableText(argument.substr(at, 3)) +
                   "\" is no escape (a link writes \"%\" and two hexadecimal digits)";
        }
    }
    return "it is not a well-formed link";
}

void VDOpenDocument(VDAppDelegate& delegate, const std::string& argument,
                    std::function<void(const VDDocumentOutcome&)> done,
                    std::function<void(const std::string& question)> asking) {
    using Road = VDAppDelegate::DocumentRoad;
    // The argument as the sentences show it: it may come from a web page or another program.
    const std::string shown = ex_printableText(argument);
    // A vindel: link that cannot be read is a wrong command line, as a link nothing takes is.
    if (const auto reason = VDUnreadableLinkReason(argument)) {
        done({2,
              "cannot read the link " + shown + ": " + *reason,
              false,
              "The link cannot be read: " + *reason + ".",
              {}});
        return;
    }
    std::string target = argument;
    const bool link = isLinkNotFile(argument);
    if (!link) {
        std::error_code ec;
        fs::path path(argument);
        if (const auto url = fnd::URL::parse(argument); url && url->isFileURL() && url->filePath()) {
            path = *url->filePath();
        }
        path = fs::absolute(path, ec);
        // A path that cannot be looked at (a loop of symbolic links) is told for what it is below.
        if (ec || (!fs::exists(path, ec) && !ec)) {
            done({1, "No such file: " + shown, false, "There is no such file.", {}});
            return;
        }
        if (auto reason = VDUnreadableFileReason(path)) {
            done({1,
                  shown + " " + *reason + ": give a picture, a note archive or a note package",
                  false,
                  "It " + *reason + ".",
                  {}});
            return;
        }
        target = path.string();
    }
    listenForEnds(delegate);
    auto pending = std::make_shared<Pending>();
    pending->target = target;
    pending->done = std::move(done);
    pending->asking = std::move(asking);
    gOpening = pending;
    fnd::Error error;
    pending->road = delegate.openDocumentURL(target, &error);
    gOpening.reset();
    if (pending->answered()) {
        return; // refused on the spot (a sample link of an unsafe name, say)
    }
    switch (pending->road) {
    case Road::Picture:
        pending->answer(0, "The picture " + target + " is open on the preparation screen.");
        return;
    case Road::AccountCallback:
        pending->answer(0, "The sign-in took " + target);
        return;
    case Road::Archive:
    case Road::SampleLink:
    case Road::Package:
        gWaiting.push_back(pending);
        return;
    case Road::None:
        break;
    }
    // A link nobody takes is a wrong command line; a file is a document of a kind the program does not read.
    if (link) {
        pending->answer(
            2, "no handler takes " + shown + " (Not a picture, nor a note archive, a note package or a vindel: link)",
            "Vindel has nothing that opens this link.");
        return;
    }
    if (!error.domain.empty()) {
        pending->answer(1, shown + " is a picture that cannot be read: " + error.localizedDescription(),
                        "The picture cannot be read: " + error.localizedDescription());
        return;
    }
    const std::string kind = VDUnreadPictureKind(target);
    pending->answer(1,
                    kind.empty() ? "no handler takes " + shown +
                                       ": Not a picture, nor a note archive or a note package (vindel takes PNG, "
                                       "JPEG and TIFF pictures, note archives and note packages)"
                                 : VDUnreadKindMessage(shown, kind),
                    (kind.empty() ? std::string("It is not a picture, a note archive or a note package.")
                                  : "It is " + kind + ", which Vindel does not read.") +
                        " Vindel opens PNG, JPEG and TIFF pictures, note archives and note packages.");
}

void VDOpenDocumentInWindow(VDAppDelegate& delegate, const std::string& argument,
                            std::function<void(const VDDocumentOutcome&)> done,
                            std::function<void(const std::string& question)> asking) {
    auto ended = [argument, done](const VDDocumentOutcome& outcome) {
        if (outcome.status != 0 && outcome.status != VDCancelledInWindowStatus && !outcome.toldInWindow) {
            const std::string name = fs::path(argument).filename().string();
            auto alert = ui::AlertController::alertControllerWithTitle(
                ex_substitutingObjects(ex_translate("document_refused_alert_title"), {name.empty() ? argument : name}),
                outcome.windowText.empty() ? outcome.message : outcome.windowText, ui::AlertControllerStyle::Alert);
            alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
            ex_presentAnimated(alert, true);
        }
        if (done) {
            done(outcome);
        }
    };
    VDOpenDocument(delegate, argument, ended, std::move(asking));
}
