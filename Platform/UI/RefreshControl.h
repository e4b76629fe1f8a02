// RefreshControl: pull to refresh. Added to a scroll view (a table, a collection), it stands above the content's
// top edge. Pulling the content down shows its spokes one by one; once pulled 90 points past the top the control
// begins refreshing and sends value-changed (once per pull): it then spins, and the content rests below it (the
// scroll view's top inset grows by the control's height) until endRefreshing, which lets the content slide back.
// beginRefreshing from code shows the same state without sending anything (and without scrolling). The spokes and
// the optional title under them are drawn in the tint colour (a mid grey unless set). The control follows the
// scroll view's pan gesture; the scroll view bounces vertically once the control is in it. Bar insets that a
// navigation controller sets add to the control's; a top inset set outright while refreshing replaces it. Shared
// like every view; main queue only.
#pragma once

#include <memory>
#include <optional>

#include "UI/ActivityIndicatorView.h"
#include "UI/AttributedString.h"
#include "UI/Control.h"

namespace ui {

class ScrollView;

class RefreshControl : public Control {
public:
    static constexpr double kHeight = 60, kTriggerDistance = 90;

    RefreshControl();
    ~RefreshControl() override;

    bool isRefreshing() const { return refreshing_; }
    void beginRefreshing();
    void endRefreshing();

    const std::optional<AttributedString>& attributedTitle() const { return title_; }
    void setAttributedTitle(std::optional<AttributedString> title);

    // How far the content is pulled towards refreshing: 0 at rest, 1 at the trigger distance and beyond.
    double pullProgress() const;
    // The spinner shown while refreshing.
    const std::shared_ptr<ActivityIndicatorView>& spinner() const { return spinner_; }

    void willMoveToSuperview(View* superview) override;
    void didMoveToSuperview() override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override;

private:
    ScrollView* scrollView() const;
    // The scroll view's top inset without what the control adds while refreshing.
    double baseTopInset() const;
    void place();
    void scrollViewPanned();
    void startRefreshing(bool sendAction);

    std::shared_ptr<ActivityIndicatorView> spinner_;
    std::optional<AttributedString> title_;
    bool refreshing_ = false, triggeredThisPull_ = false;
    double addedInset_ = 0;
};

} // namespace ui
