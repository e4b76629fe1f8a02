/*
 * Keeps a row of buttons in step with the tags the delegate supplies. A reload fetches the tags
 * and rebuilds every button, then colours them and asks for layout; a colour refresh alone leaves
 * the buttons in place. Taps come back through the index each button captured, and the delegate
 * decides what they do.
 */
#include "VDTagRibbonPicker.h"

#include "UI/Font.h"
#include "UI/Layer.h"

namespace {
constexpr double kCapsuleHeight = 28.0, kCapsuleSpacing = 8.0, kCapsulePadding = 12.0;
const gfx::Color kPlaceholderColor = gfx::Color::colorWithWhite(0.6, 1.0);
const gfx::Color kDefaultTagColor = gfx::Color::colorWithWhite(0.85, 1.0);
} // namespace

VDTagRibbonPicker::VDTagRibbonPicker(const ui::Rect& frame) : ui::View(frame) {}

void VDTagRibbonPicker::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    // With tags on show the text is only stored, and appears at the next rebuild that finds no
    // tags.
    if (tags_.empty()) {
        rebuild();
    }
}

void VDTagRibbonPicker::setContentInsets(const ui::EdgeInsets& insets) {
    contentInsets_ = insets;
    setNeedsLayout();
}

void VDTagRibbonPicker::reloadTagsAnimated(bool /*animated*/) {
    auto delegate = delegate_.lock();
    // Without a live delegate the list becomes empty, so the ribbon falls back to its placeholder.
    tags_ = delegate ? delegate->tagsForTagRibbonPicker(*this) : std::vector<std::string>{};
    rebuild();
}

void VDTagRibbonPicker::reloadVisibleTags() {
    auto delegate = delegate_.lock();
    // Bounded by the tags as well as the buttons: the placeholder's button has no tag behind it,
    // so it gets no tint and the delegate is not asked for one.
    for (std::size_t i = 0; i < tags_.size() && i < buttons_.size(); ++i) {
        const auto colour = delegate ? delegate->tagRibbonPickerBackgroundColorForTagAtIndex(*this, i) : std::nullopt;
        buttons_[i]->setBackgroundColor(colour.value_or(kDefaultTagColor));
    }
}

bool VDTagRibbonPicker::selectTagAtIndex(std::size_t index) {
    auto delegate = delegate_.lock();
    // A tap on the placeholder arrives here as index 0 with no tags, so the delegate has to tell
    // that case from a first tag.
    if (!delegate || !delegate->tagRibbonPickerShouldSelectTagAtIndex(*this, index)) {
        return false;
    }
    delegate->tagRibbonPickerDidSelectTagAtIndex(*this, index);
    return true;
}

void VDTagRibbonPicker::rebuild() {
    for (auto& button : buttons_) {
        button->removeFromSuperview();
    }
    buttons_.clear();
    const bool placeholder = tags_.empty();
    const auto titles = placeholder ? std::vector<std::string>{placeholder_} : tags_;
    // Needs the ribbon to be owned by a shared_ptr already, so this cannot run from the
    // constructor. The handlers hold it weakly because the ribbon owns the buttons that own them;
    // a strong reference would form a cycle.
    std::weak_ptr<VDTagRibbonPicker> weak = std::static_pointer_cast<VDTagRibbonPicker>(shared_from_this());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto button = ui::View::make<ui::Button>();
        button->setTitle(titles[i], 0);
        button->setTitleColor(placeholder ? kPlaceholderColor : gfx::Color::colorWithWhite(0.1, 1.0), 0);
        button->titleLabel()->setFont(ui::Font::systemFontOfSize(14));
        button->layer()->setCornerRadius(kCapsuleHeight / 2);
        if (placeholder) {
            button->layer()->setBorderWidth(1.0);
            button->layer()->setBorderColor(kPlaceholderColor);
        }
        button->addTarget(
            nullptr,
            [weak, i](ui::Control&, ui::Event*) {
                if (auto ribbon = weak.lock()) {
                    ribbon->selectTagAtIndex(i);
                }
            },
            ui::kControlEventTouchUpInside);
        addSubview(button);
        buttons_.push_back(button);
    }
    reloadVisibleTags();
    setNeedsLayout();
}

void VDTagRibbonPicker::layoutSubviews() {
    ui::View::layoutSubviews();
    double x = contentInsets_.left;
    const double y = (bounds().size.height - kCapsuleHeight) / 2;
    for (auto& button : buttons_) {
        // The huge width lets the title measure unconstrained. A 50-point title gives a capsule of
        // 50 + 24 = 74, and the next one starts 82 after this one's left edge.
        const double width = button->titleLabel()->sizeThatFits({1e6, kCapsuleHeight}).width + 2 * kCapsulePadding;
        button->setFrame(ui::Rect(x, y, width, kCapsuleHeight));
        x += width + kCapsuleSpacing;
    }
}
