// LayoutGuide: a rectangle that takes part in constraint-based layout without being a view. Free guides are placed
// by the constraints made on them; the guides a view makes for itself follow it: its layout margins, its safe area,
// and the top and bottom layout guides of a screen (a band of a given length along the top or bottom edge). A guide
// is owned by the view it was added to (held weakly back) and is solved with that view's tree. Main queue only.
#pragma once

#include <memory>
#include <string>

#include "UI/LayoutConstraint.h"

namespace ui {

namespace detail {
struct LayoutItemVariables;
}

class LayoutGuide : public std::enable_shared_from_this<LayoutGuide> {
public:
    enum class Kind { Free, LayoutMargins, SafeArea, TopLayoutGuide, BottomLayoutGuide };

    static LayoutGuideRef make(Kind kind = Kind::Free) { return std::make_shared<LayoutGuide>(kind); }
    explicit LayoutGuide(Kind kind = Kind::Free);
    ~LayoutGuide();

    Kind kind() const { return kind_; }
    View* owningView() const { return owningView_; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // The band's extent for top and bottom layout guides.
    double length() const { return length_; }
    void setLength(double length);
    // The guide's rectangle in its owning view's coordinates, as last solved.
    Rect layoutFrame() const;

    LayoutXAxisAnchor leadingAnchor() { return {shared_from_this(), LayoutAttribute::Leading}; }
    LayoutXAxisAnchor trailingAnchor() { return {shared_from_this(), LayoutAttribute::Trailing}; }
    LayoutXAxisAnchor leftAnchor() { return {shared_from_this(), LayoutAttribute::Left}; }
    LayoutXAxisAnchor rightAnchor() { return {shared_from_this(), LayoutAttribute::Right}; }
    LayoutXAxisAnchor centerXAnchor() { return {shared_from_this(), LayoutAttribute::CenterX}; }
    LayoutYAxisAnchor topAnchor() { return {shared_from_this(), LayoutAttribute::Top}; }
    LayoutYAxisAnchor bottomAnchor() { return {shared_from_this(), LayoutAttribute::Bottom}; }
    LayoutYAxisAnchor centerYAnchor() { return {shared_from_this(), LayoutAttribute::CenterY}; }
    LayoutDimension widthAnchor() { return {shared_from_this(), LayoutAttribute::Width}; }
    LayoutDimension heightAnchor() { return {shared_from_this(), LayoutAttribute::Height}; }

    detail::LayoutItemVariables& variables() const { return *variables_; }

private:
    friend class View;
    Kind kind_;
    View* owningView_ = nullptr;
    std::string identifier_;
    double length_ = 0;
    std::shared_ptr<detail::LayoutItemVariables> variables_;
};

} // namespace ui
