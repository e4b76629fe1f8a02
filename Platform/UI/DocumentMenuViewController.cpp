#include "UI/DocumentMenuViewController.h"

#include <algorithm>

namespace ui {

DocumentMenuViewController::DocumentMenuViewController(std::filesystem::path url, DocumentPickerMode mode)
    : AlertController(std::nullopt, std::nullopt, AlertControllerStyle::ActionSheet), url_(std::move(url)),
      mode_(mode) {}

void DocumentMenuViewController::addOptionWithTitle(std::string title, ImagePtr image, DocumentMenuOrder order,
                                                    std::function<void()> handler) {
    options_.push_back({std::move(title), std::move(image), order, std::move(handler)});
}

std::vector<DocumentMenuViewController::Option> DocumentMenuViewController::orderedEntries() const {
    std::vector<Option> entries;
    std::copy_if(options_.begin(), options_.end(), std::back_inserter(entries),
                 [](const Option& option) { return option.order == DocumentMenuOrder::First; });
    entries.push_back({kPickerEntryTitle, nullptr, DocumentMenuOrder::First, nullptr});
    std::copy_if(options_.begin(), options_.end(), std::back_inserter(entries),
                 [](const Option& option) { return option.order == DocumentMenuOrder::Last; });
    return entries;
}

std::vector<std::string> DocumentMenuViewController::entryTitles() const {
    std::vector<std::string> titles;
    for (const auto& entry : orderedEntries()) {
        titles.push_back(entry.title);
    }
    return titles;
}

void DocumentMenuViewController::buildActions() {
    if (built_) {
        return;
    }
    built_ = true;
    std::weak_ptr<DocumentMenuViewController> weak =
        std::static_pointer_cast<DocumentMenuViewController>(sharedController());
    for (const auto& entry : orderedEntries()) {
        std::function<void()> handler = entry.handler;
        if (!handler) {
            // The picker's entry: a chooser for the same file, which the delegate presents.
            handler = [weak] {
                auto self = weak.lock();
                auto delegate = self ? self->delegate() : nullptr;
                if (delegate) {
                    auto picker = std::make_shared<DocumentPickerViewController>(self->url_, self->mode_);
                    delegate->documentMenuDidPickDocumentPicker(*self, picker);
                }
            };
        }
        addAction(AlertAction::actionWithTitle(entry.title, AlertActionStyle::Default,
                                               [handler](AlertAction&) { handler(); }));
    }
    addAction(AlertAction::actionWithTitle("Cancel", AlertActionStyle::Cancel, [weak](AlertAction&) {
        auto self = weak.lock();
        if (auto delegate = self ? self->delegate() : nullptr) {
            delegate->documentMenuWasCancelled(*self);
        }
    }));
}

void DocumentMenuViewController::chooseEntry(const std::string& title) {
    buildActions();
    for (const auto& action : actions()) {
        if (action->style() != AlertActionStyle::Cancel && action->title() == title) {
            performAction(action);
            return;
        }
    }
}

void DocumentMenuViewController::cancelMenu() {
    buildActions();
    for (const auto& action : actions()) {
        if (action->style() == AlertActionStyle::Cancel) {
            performAction(action);
            return;
        }
    }
}

void DocumentMenuViewController::loadView() {
    buildActions();
    AlertController::loadView();
}

} // namespace ui
