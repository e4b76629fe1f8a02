// LayoutConstraint: a linear relation between one attribute of a layout item (a view or a layout guide) and
// another, item1.attribute1 (relation) multiplier × item2.attribute2 + constant, held with a priority (1000:
// required). An active constraint is installed on the nearest common ancestor of its views; the views' layout
// passes solve all active constraints of their window (or detached tree) with one incremental Cassowary solver and
// place the views that do not translate their autoresizing masks. A required constraint that cannot hold together
// with the others never stops layout: the one activated last is left out and both are reported to the conflict
// handler (standard error unless a handler is installed). Anchors make constraints between attributes of the same
// kind; layout guides are rectangles that take part in layout without being views (layout margins, safe area, top
// and bottom layout guides, or free ones). Constraints hold their items weakly. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/Geometry.h"

namespace ui {

class View;
class LayoutGuide;
class LayoutConstraint;
using LayoutConstraintRef = std::shared_ptr<LayoutConstraint>;
using LayoutGuideRef = std::shared_ptr<LayoutGuide>;
namespace detail {
struct ViewLayoutState;
}

enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    LastBaseline = 11,
    FirstBaseline = 12,
    LeftMargin = 13,
    RightMargin = 14,
    TopMargin = 15,
    BottomMargin = 16,
    LeadingMargin = 17,
    TrailingMargin = 18,
    CenterXWithinMargins = 19,
    CenterYWithinMargins = 20,
};

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };
enum class LayoutConstraintAxis { Horizontal = 0, Vertical = 1 };

using LayoutPriority = float;
inline constexpr LayoutPriority kLayoutPriorityRequired = 1000;
inline constexpr LayoutPriority kLayoutPriorityDefaultHigh = 750;
inline constexpr LayoutPriority kLayoutPriorityDefaultLow = 250;
inline constexpr LayoutPriority kLayoutPriorityFittingSizeLevel = 50;

// Either a view or a layout guide, held weakly; empty for "no item".
struct LayoutItem {
    std::weak_ptr<View> view;
    std::weak_ptr<LayoutGuide> guide;

    LayoutItem() = default;
    LayoutItem(const std::shared_ptr<View>& v) : view(v) {}
    LayoutItem(const std::shared_ptr<LayoutGuide>& g) : guide(g) {}
    View* viewPointer() const;
    LayoutGuide* guidePointer() const;
    bool isEmpty() const { return !viewPointer() && !guidePointer(); }
    // The view whose tree the item belongs to: the view itself or the guide's owning view.
    View* owningView() const;
    bool operator==(const LayoutItem& o) const {
        return viewPointer() == o.viewPointer() && guidePointer() == o.guidePointer();
    }
};

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    static LayoutConstraintRef constraintWithItem(LayoutItem item1, LayoutAttribute attribute1, LayoutRelation relation,
                                                  LayoutItem item2, LayoutAttribute attribute2, double multiplier,
                                                  double constant);
    // Made by the factory; public for std::make_shared.
    LayoutConstraint(LayoutItem item1, LayoutAttribute attribute1, LayoutRelation relation, LayoutItem item2,
                     LayoutAttribute attribute2, double multiplier, double constant);

    const LayoutItem& firstItem() const { return firstItem_; }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutRelation relation() const { return relation_; }
    const LayoutItem& secondItem() const { return secondItem_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }

    // Changing the constant of an active constraint re-solves incrementally on the next layout pass.
    double constant() const { return constant_; }
    void setConstant(double constant);
    LayoutPriority priority() const { return priority_; }
    // An active constraint cannot change between required and optional.
    void setPriority(LayoutPriority priority);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    bool isActive() const { return installedOn_ != nullptr; }
    // Activation installs the constraint on the nearest common ancestor of its items' views; items in different
    // trees raise.
    void setActive(bool active);
    static void activateConstraints(const std::vector<LayoutConstraintRef>& constraints);
    static void deactivateConstraints(const std::vector<LayoutConstraintRef>& constraints);

    // The view the constraint is installed on, while active.
    View* installedView() const { return installedOn_; }
    // Activation order: later activations have higher numbers.
    std::uint64_t activationOrder() const { return activationOrder_; }
    std::string description() const;

    // Receives the text of each required-constraint conflict; nullptr restores the default (standard error).
    static void setConflictHandler(std::function<void(const std::string&)> handler);
    static void reportConflict(const std::string& message);

private:
    friend class View;
    void markLayoutNeeded() const;
    static std::uint64_t nextActivationOrder();

    LayoutItem firstItem_, secondItem_;
    LayoutAttribute firstAttribute_, secondAttribute_;
    LayoutRelation relation_;
    double multiplier_, constant_;
    LayoutPriority priority_ = kLayoutPriorityRequired;
    std::string identifier_;
    View* installedOn_ = nullptr;
    std::uint64_t activationOrder_ = 0;
};

// An attribute of an item that constraints are made from. Axis anchors relate to anchors of the same axis,
// dimensions to dimensions or constants.
class LayoutAnchor {
public:
    LayoutAnchor(LayoutItem item, LayoutAttribute attribute) : item_(std::move(item)), attribute_(attribute) {}
    const LayoutItem& item() const { return item_; }
    LayoutAttribute attribute() const { return attribute_; }

protected:
    LayoutConstraintRef make(LayoutRelation relation, const LayoutAnchor& other, double multiplier,
                             double constant) const;
    LayoutItem item_;
    LayoutAttribute attribute_;
};

template <typename Self> class LayoutAxisAnchor : public LayoutAnchor {
public:
    using LayoutAnchor::LayoutAnchor;
    LayoutConstraintRef constraintEqualToAnchor(const Self& anchor, double constant = 0) const {
        return make(LayoutRelation::Equal, anchor, 1, constant);
    }
    LayoutConstraintRef constraintGreaterThanOrEqualToAnchor(const Self& anchor, double constant = 0) const {
        return make(LayoutRelation::GreaterThanOrEqual, anchor, 1, constant);
    }
    LayoutConstraintRef constraintLessThanOrEqualToAnchor(const Self& anchor, double constant = 0) const {
        return make(LayoutRelation::LessThanOrEqual, anchor, 1, constant);
    }
};

class LayoutXAxisAnchor : public LayoutAxisAnchor<LayoutXAxisAnchor> {
public:
    using LayoutAxisAnchor::LayoutAxisAnchor;
};

class LayoutYAxisAnchor : public LayoutAxisAnchor<LayoutYAxisAnchor> {
public:
    using LayoutAxisAnchor::LayoutAxisAnchor;
};

class LayoutDimension : public LayoutAxisAnchor<LayoutDimension> {
public:
    using LayoutAxisAnchor::constraintEqualToAnchor;
    using LayoutAxisAnchor::constraintGreaterThanOrEqualToAnchor;
    using LayoutAxisAnchor::constraintLessThanOrEqualToAnchor;
    using LayoutAxisAnchor::LayoutAxisAnchor;
    LayoutConstraintRef constraintEqualToConstant(double constant) const;
    LayoutConstraintRef constraintGreaterThanOrEqualToConstant(double constant) const;
    LayoutConstraintRef constraintLessThanOrEqualToConstant(double constant) const;
    LayoutConstraintRef constraintEqualToAnchor(const LayoutDimension& anchor, double multiplier,
                                                double constant) const {
        return make(LayoutRelation::Equal, anchor, multiplier, constant);
    }
    LayoutConstraintRef constraintGreaterThanOrEqualToAnchor(const LayoutDimension& anchor, double multiplier,
                                                             double constant) const {
        return make(LayoutRelation::GreaterThanOrEqual, anchor, multiplier, constant);
    }
    LayoutConstraintRef constraintLessThanOrEqualToAnchor(const LayoutDimension& anchor, double multiplier,
                                                          double constant) const {
        return make(LayoutRelation::LessThanOrEqual, anchor, multiplier, constant);
    }
};

} // namespace ui
