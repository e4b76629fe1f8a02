// Button: a control that shows a title and an image (and a background image) chosen by its state, with per-state
// titles, attributed titles, title colours and images that fall back to those of the normal state. Its content
// sits inside the content insets, image left of title, the pair placed by the content alignments and each moved
// by its own edge insets. A system button draws its title in the tint colour; a custom one in white unless told
// otherwise. The title label and image view are subviews the button lays out. Shared like every view; main queue
// only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "UI/Control.h"
#include "UI/Image.h"
#include "UI/Label.h"

namespace ui {

enum class ButtonType { Custom = 0, System = 1, DetailDisclosure = 2, InfoLight = 3, InfoDark = 4, ContactAdd = 5 };

class Button : public Control {
public:
    explicit Button(const Rect& frame = Rect(), ButtonType type = ButtonType::Custom);
    static std::shared_ptr<Button> buttonWithType(ButtonType type);

    ButtonType buttonType() const { return type_; }

    // Per-state content; a state without its own value shows that of the normal state.
    std::optional<std::string> titleForState(std::uint32_t state) const;
    void setTitle(std::optional<std::string> title, std::uint32_t state);
    std::optional<gfx::Color> titleColorForState(std::uint32_t state) const;
    void setTitleColor(std::optional<gfx::Color> color, std::uint32_t state);
    ImagePtr imageForState(std::uint32_t state) const;
    void setImage(ImagePtr image, std::uint32_t state);
    ImagePtr backgroundImageForState(std::uint32_t state) const;
    void setBackgroundImage(ImagePtr image, std::uint32_t state);
    std::optional<AttributedString> attributedTitleForState(std::uint32_t state) const;
    virtual void setAttributedTitle(std::optional<AttributedString> title, std::uint32_t state);

    std::optional<std::string> currentTitle() const;
    gfx::Color currentTitleColor() const;
    ImagePtr currentImage() const { return imageForState(state()); }
    ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }
    std::optional<AttributedString> currentAttributedTitle() const { return attributedTitleForState(state()); }

    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    const EdgeInsets& contentEdgeInsets() const { return contentEdgeInsets_; }
    void setContentEdgeInsets(const EdgeInsets& insets);
    const EdgeInsets& titleEdgeInsets() const { return titleEdgeInsets_; }
    virtual void setTitleEdgeInsets(const EdgeInsets& insets);
    const EdgeInsets& imageEdgeInsets() const { return imageEdgeInsets_; }
    void setImageEdgeInsets(const EdgeInsets& insets);
    // Whether the image is drawn darker while highlighted and lighter while disabled.
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool a);
    bool adjustsImageWhenDisabled() const { return adjustsImageWhenDisabled_; }
    void setAdjustsImageWhenDisabled(bool a);

    Rect backgroundRectForBounds(const Rect& bounds) const { return bounds; }
    Rect contentRectForBounds(const Rect& bounds) const { return insetRect(bounds, contentEdgeInsets_); }
    // Where the title and the image go in a content rectangle; subclasses may place them otherwise (the layout asks
    // these two).
    virtual Rect titleRectForContentRect(const Rect& contentRect) const;
    virtual Rect imageRectForContentRect(const Rect& contentRect) const;

    void setEnabled(bool enabled) override;
    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override;

private:
    template <typename T> static const T* lookup(const std::map<std::uint32_t, T>& table, std::uint32_t state) {
        if (auto it = table.find(state); it != table.end()) {
            return &it->second;
        }
        // Highlighted while selected falls back to selected, then to normal.
        if (state & kControlStateSelected) {
            if (auto it = table.find(kControlStateSelected); it != table.end()) {
                return &it->second;
            }
        }
        if (auto it = table.find(kControlStateNormal); it != table.end()) {
            return &it->second;
        }
        return nullptr;
    }
    Size titleSize() const;
    Size imageSize() const;
    // The rectangles of the image and title placed together in the content rectangle.
    void placeContent(const Rect& contentRect, Rect* imageRect, Rect* titleRect) const;
    void updateContent();

    ButtonType type_;
    std::map<std::uint32_t, std::string> titles_;
    std::map<std::uint32_t, gfx::Color> titleColors_;
    std::map<std::uint32_t, ImagePtr> images_, backgroundImages_;
    std::map<std::uint32_t, AttributedString> attributedTitles_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    EdgeInsets contentEdgeInsets_, titleEdgeInsets_, imageEdgeInsets_;
    bool adjustsImageWhenHighlighted_ = true, adjustsImageWhenDisabled_ = true;
};

} // namespace ui
