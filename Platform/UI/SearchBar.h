// SearchBar: a bar that holds a search field (a rounded text field with a magnifier, a placeholder and a clear
// button while editing), a Cancel button at its right when asked for, and a scope bar (a segmented control of the
// scope titles) below it when asked for. The field's editing reaches the delegate as search-bar events: begin and
// end, each text change, Return as the search button, the Cancel button and a change of scope. The bar is 44
// points high, 88 with its scope bar. In the default style it stands on a grey band with a hairline at its bottom
// and a white field; in the minimal style it has no band and a translucent grey field. A search controller that
// owns the bar hears of the same events (it is told before the delegate when editing begins). Shared like every
// view; the delegate is held weakly. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Button.h"
#include "UI/SegmentedControl.h"
#include "UI/TextField.h"

namespace ui {

class SearchBar;
class SearchController;

class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar&) {}
    virtual bool searchBarShouldEndEditing(SearchBar&) { return true; }
    virtual void searchBarTextDidEndEditing(SearchBar&) {}
    // After each change typed (or cleared) in the field; not for text set from code.
    virtual void searchBarTextDidChange(SearchBar&, const std::string& /*searchText*/) {}
    virtual bool searchBarShouldChangeTextInRangeReplacementText(SearchBar&, Range, const std::string&) { return true; }
    // Return in the field.
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
    virtual void searchBarCancelButtonClicked(SearchBar&) {}
    virtual void searchBarSelectedScopeButtonIndexDidChange(SearchBar&, long /*selectedScope*/) {}
};

enum class SearchBarStyle { Default = 0, Prominent = 1, Minimal = 2 };

class SearchBar : public View {
public:
    static constexpr double kHeight = 44, kScopeBarHeight = 44, kFieldHeight = 28, kMargin = 8;

    explicit SearchBar(const Rect& frame = Rect());
    ~SearchBar() override;

    std::string text() const { return field_->text(); }
    // Sets the field's text without telling the delegate (a search controller that owns the bar updates).
    void setText(const std::string& text);
    const std::optional<std::string>& placeholder() const { return field_->placeholder(); }
    void setPlaceholder(std::optional<std::string> p) { field_->setPlaceholder(std::move(p)); }

    SearchBarStyle searchBarStyle() const { return style_; }
    void setSearchBarStyle(SearchBarStyle style);
    // The band's colour in the default style (a light grey when none is set).
    const std::optional<gfx::Color>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<gfx::Color> c);

    bool showsCancelButton() const { return showsCancelButton_; }
    void setShowsCancelButton(bool shows, bool animated = false);
    bool showsScopeBar() const { return showsScopeBar_; }
    void setShowsScopeBar(bool shows);
    const std::vector<std::string>& scopeButtonTitles() const { return scopeTitles_; }
    void setScopeButtonTitles(std::vector<std::string> titles);
    long selectedScopeButtonIndex() const { return selectedScope_; }
    // Selecting from code tells nobody.
    void setSelectedScopeButtonIndex(long index);

    const std::weak_ptr<SearchBarDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SearchBarDelegate> d) { delegate_ = std::move(d); }

    // The parts, for those who style or drive them.
    const std::shared_ptr<TextField>& searchTextField() const { return field_; }
    const std::shared_ptr<Button>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<SegmentedControl>& scopeBar() const { return scopeBar_; }

    // The field's text input traits.
    TextAutocapitalizationType autocapitalizationType() const { return field_->autocapitalizationType(); }
    void setAutocapitalizationType(TextAutocapitalizationType t) { field_->setAutocapitalizationType(t); }
    TextAutocorrectionType autocorrectionType() const { return field_->autocorrectionType(); }
    void setAutocorrectionType(TextAutocorrectionType t) { field_->setAutocorrectionType(t); }
    KeyboardType keyboardType() const { return field_->keyboardType(); }
    void setKeyboardType(KeyboardType t) { field_->setKeyboardType(t); }
    KeyboardAppearance keyboardAppearance() const { return field_->keyboardAppearance(); }
    void setKeyboardAppearance(KeyboardAppearance a) { field_->setKeyboardAppearance(a); }
    ReturnKeyType returnKeyType() const { return field_->returnKeyType(); }
    void setReturnKeyType(ReturnKeyType t) { field_->setReturnKeyType(t); }

    // The bar takes and gives up the keyboard through its field (which is then the first responder).
    bool canBecomeFirstResponder() const override { return field_->canBecomeFirstResponder(); }
    bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    bool resignFirstResponder() override { return field_->resignFirstResponder(); }

    // The width given (or the current one) and 44 points, 88 with the scope bar.
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return {kNoIntrinsicMetric, sizeThatFits({}).height}; }
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;

private:
    friend class SearchController;
    class FieldDelegate;
    std::shared_ptr<SearchBarDelegate> lockedDelegate() const { return delegate_.lock(); }
    void applyStyle();
    void cancelTapped();
    void scopeChanged();
    void textChanged();

    std::shared_ptr<TextField> field_;
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    std::shared_ptr<Button> cancelButton_;
    std::shared_ptr<SegmentedControl> scopeBar_;
    SearchBarStyle style_ = SearchBarStyle::Default;
    std::optional<gfx::Color> barTintColor_;
    bool showsCancelButton_ = false, showsScopeBar_ = false;
    std::vector<std::string> scopeTitles_;
    long selectedScope_ = 0;
    std::weak_ptr<SearchBarDelegate> delegate_;
    // The search controller that owns the bar, told of editing and of the Cancel button.
    SearchController* controller_ = nullptr;
};

} // namespace ui
