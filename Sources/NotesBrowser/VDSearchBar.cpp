/*
 * Builds a search strip from a text field, with an icon on its left and a clear button on its
 * right, and a Done button beside it. Typing and clearing both raise the field's editing-changed
 * event, so a listener on that event hears of either. Layout places the Done button first and then
 * sizes the field, either centred with a capped width or filling the space to its left.
 */
#include "VDSearchBar.h"

#include <algorithm>

#include "UI/Font.h"
#include "UI/Layer.h"
#include "VDBrowserTexts.h"

namespace {

constexpr double kFieldHeight = 28;
constexpr double kRegularFieldWidth = 420;
const gfx::Color kSearchBarWhite = gfx::Color::colorWithWhite(1, 1);

// Template rendering draws the image in the view's tint colour. A missing image gives null, which
// the constructor allows for with a default width.
ui::ImagePtr searchBarTemplateImage(const char* name) {
    auto image = ui::Image::imageNamed(name);
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

} // namespace

VDSearchBar::VDSearchBar(const ui::Rect& frame) : ui::View(frame) {
    textField_ = ui::View::make<ui::TextField>(ui::Rect(0, 0, frame.width(), kFieldHeight));
    textField_->setAccessibilityIdentifier("axNotesSearchField");
    textField_->setReturnKeyType(ui::ReturnKeyType::Search);
    textField_->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    textField_->setAutocorrectionType(ui::TextAutocorrectionType::No);
    textField_->setSpellCheckingType(ui::TextSpellCheckingType::No);
    textField_->setEnablesReturnKeyAutomatically(true);
    textField_->setFont(ui::Font::systemFontOfSize(14));
    textField_->layer()->setCornerRadius(5);
    textField_->setBackgroundColor(gfx::Color::colorWithWhite(1, 0.1));
    textField_->setTextColor(kSearchBarWhite);
    ui::TextAttributes placeholder;
    placeholder.font = ui::Font::systemFontOfSize(14);
    placeholder.foregroundColor = gfx::Color::colorWithWhite(2.0 / 3.0, 1);
    textField_->setAttributedPlaceholder(ui::AttributedString(vd_browserText("notelist_search_title"), placeholder));
    textField_->addTarget(
        nullptr, [this](ui::Control&, ui::Event*) { updateClearButtonState(); }, ui::kControlEventEditingChanged);

    auto clearImage = searchBarTemplateImage("textFieldClearButton");
    // Adds 14 points of room to the image's width: a 16-point image gives 30. Without an image the
    // result is 28, a square at the field's height.
    const double clearWidth = (clearImage ? clearImage->size().width : 14) + 14;
    clearButton_ = ui::View::make<ui::Button>(ui::Rect(0, 0, clearWidth, kFieldHeight));
    clearButton_->setAccessibilityIdentifier("axNotesSearchClear");
    clearButton_->setTintColor(kSearchBarWhite);
    clearButton_->setAutoresizingMask(ui::kAutoresizingFlexibleHeight);
    clearButton_->setImage(clearImage, ui::kControlStateNormal);
    clearButton_->addTarget(
        nullptr, [this](ui::Control&, ui::Event*) { clearTextFieldAction(); }, ui::kControlEventTouchUpInside);
    textField_->setRightView(clearButton_);

    auto searchImage = searchBarTemplateImage("textFieldSearchButton");
    const double searchWidth = (searchImage ? searchImage->size().width : 14) + 14;
    auto icon = ui::View::make<ui::ImageView>(ui::Rect(0, 0, searchWidth, kFieldHeight));
    icon->setImage(searchImage);
    icon->setContentMode(ui::ContentMode::Center);
    icon->setTintColor(kSearchBarWhite);
    icon->setAutoresizingMask(ui::kAutoresizingFlexibleHeight);
    textField_->setLeftView(icon);
    textField_->setLeftViewMode(ui::TextFieldViewMode::Always);
    addSubview(textField_);

    doneButton_ = ui::View::make<MVSmallButton>();
    doneButton_->setAccessibilityIdentifier("axNotesSearchDone");
    doneButton_->setTitle(vd_browserText("Done"), ui::kControlStateNormal);
    doneButton_->setContentEdgeInsets({0, 10, 0, 10});
    addSubview(doneButton_);
    // The field starts empty, so this hides the clear button from the outset.
    updateClearButtonState();
}

void VDSearchBar::setCentresField(bool centres) {
    // Setting the same value again asks for no new layout.
    if (centres != centresField_) {
        centresField_ = centres;
        setNeedsLayout();
    }
}

void VDSearchBar::clearTextFieldAction() {
    textField_->setText("");
    textField_->becomeFirstResponder();
    // Setting the text from code does not raise this event by itself, so it is sent by hand.
    // Without it listeners would keep the old search and the clear button would stay visible.
    textField_->sendActionsForControlEvents(ui::kControlEventEditingChanged);
}

void VDSearchBar::updateClearButtonState() {
    textField_->setRightViewMode(textField_->text().empty() ? ui::TextFieldViewMode::Never
                                                            : ui::TextFieldViewMode::Always);
}

void VDSearchBar::layoutSubviews() {
    ui::View::layoutSubviews();
    // Catches text that was set from code without an editing event.
    updateClearButtonState();
    const ui::Rect b = bounds();
    const ui::Size done = doneButton_->sizeThatFits({});
    const double doneWidth = std::max(done.width, 44.0);
    // In a 600-point bar with a 44-point Done button, a centred field puts the button at 548, with
    // 8 points to its right; otherwise it sits flush at 556.
    const double doneX = b.width() - doneWidth - (centresField_ ? 8 : 0);
    doneButton_->setFrame(ui::Rect(doneX, 0, doneWidth, b.height()));
    // Rounded to keep the field on whole points: a 44-point bar gives 8.
    const double y = std::round((b.height() - kFieldHeight) / 2);
    if (centresField_) {
        // With doneX at 548 the limit is 524, so the cap of 420 wins and the field starts at 90.
        const double width = std::min(kRegularFieldWidth, doneX - 24);
        textField_->setFrame(ui::Rect(std::round((b.width() - width) / 2), y, width, kFieldHeight));
    } else {
        // Leaves an 8-point gap before the Done button. The lower bound keeps the width from going
        // negative in a bar narrower than the button, such as one not yet sized.
        textField_->setFrame(ui::Rect(0, y, std::max(0.0, doneX - 8), kFieldHeight));
    }
}
