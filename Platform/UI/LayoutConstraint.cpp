/*
 * Builds constraints between layout items, installs them on views, and turns them into text for
 * messages. The factory checks and normalises its arguments, and setActive then finds the view
 * that holds both items and hands the constraint to it. From then on installedOn_ links the two:
 * it makes the constraint active, and later changes use it to ask that view for layout. Nothing
 * here solves anything; setters only mark layout as needed, and a guide's frame is read from
 * variables it shares. Items are weak references, so they are resolved again at each use and may
 * have become empty.
 */
#include "UI/LayoutConstraint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Foundation/Error.h"
#include "UI/LayoutGuide.h"
#include "UI/LayoutVariables.h"
#include "UI/View.h"

namespace ui {

// The temporary shared_ptr ends with this statement, so the result does not keep the view alive.
// It is null once the view is gone, which also makes isEmpty() true for an item that was once
// filled.
View* LayoutItem::viewPointer() const {
    return view.lock().get();
}

LayoutGuide* LayoutItem::guidePointer() const {
    return guide.lock().get();
}

// Null for an empty item and also for a guide that no view owns; setActive has to tell these two
// apart.
View* LayoutItem::owningView() const {
    if (View* v = viewPointer()) {
        return v;
    }
    LayoutGuide* g = guidePointer();
    return g ? g->owningView() : nullptr;
}

namespace {

// Starts at 1, so the 0 a new constraint holds in activationOrder_ is never handed out as an
// order.
std::uint64_t nextActivationOrderCounter = 1;

// A function-local static is built on first use, so a handler can be set even while other globals
// are being initialised. The reference lets setConflictHandler assign through it.
std::function<void(const std::string&)>& conflictHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

const char* attributeName(LayoutAttribute a) {
    // Indexed by the enumerator's value, so the order must match LayoutAttribute: LastBaseline is
    // 11 and names[11] is "lastBaseline".
    static const char* names[] = {"notAnAttribute",
                                  "left",
                                  "right",
                                  "top",
                                  "bottom",
                                  "leading",
                                  "trailing",
                                  "width",
                                  "height",
                                  "centerX",
                                  "centerY",
                                  "lastBaseline",
                                  "firstBaseline",
                                  "leftMargin",
                                  "rightMargin",
                                  "topMargin",
                                  "bottomMargin",
                                  "leadingMargin",
                                  "trailingMargin",
                                  "centerXWithinMargins",
                                  "centerYWithinMargins"};
    // A negative value becomes a huge unsigned one, so the single upper bound below catches both
    // ends.
    auto i = static_cast<std::size_t>(a);
    return i < sizeof names / sizeof *names ? names[i] : "?";
}

// Gives an empty string for an item whose object is gone. A view shows its address only when it
// has no identifier; a guide shows it in either case.
std::string itemName(const LayoutItem& item) {
    std::ostringstream out;
    if (View* v = item.viewPointer()) {
        if (!v->accessibilityIdentifier().empty()) {
            out << v->accessibilityIdentifier();
        } else {
            out << "View:" << static_cast<const void*>(v);
        }
    } else if (LayoutGuide* g = item.guidePointer()) {
        out << (g->identifier().empty() ? "LayoutGuide" : g->identifier()) << ":" << static_cast<const void*>(g);
    }
    return out.str();
}

// The nearest view that both are in (either may be null).
View* commonAncestor(View* a, View* b) {
    // With one side null the other is the answer, so a constraint on a single item, such as a
    // fixed width, goes on that item's own view.
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    // Climbs from a, so the first view that is b or contains it is the nearest one. Running out of
    // superviews means the two are in different trees.
    for (View* v = a; v; v = v->superview()) {
        if (b == v || b->isDescendantOfView(v)) {
            return v;
        }
    }
    return nullptr;
}

} // namespace

LayoutConstraintRef LayoutConstraint::constraintWithItem(LayoutItem item1, LayoutAttribute attribute1,
                                                         LayoutRelation relation, LayoutItem item2,
                                                         LayoutAttribute attribute2, double multiplier,
                                                         double constant) {
    FND_RAISE_IF_MSG(item1.isEmpty(), "A constraint needs a first item");
    FND_RAISE_IF_MSG(attribute1 == LayoutAttribute::NotAnAttribute, "A constraint needs a first attribute");
    bool dimension = attribute1 == LayoutAttribute::Width || attribute1 == LayoutAttribute::Height;
    // Half a second side counts as none. Both halves are cleared, so secondItem_.isEmpty() alone
    // later marks a constant constraint: a width given a second view but NotAnAttribute becomes
    // width == constant.
    if (item2.isEmpty() || attribute2 == LayoutAttribute::NotAnAttribute) {
        if (!dimension) {
            throw fnd::Exception(fnd::kInvalidArgumentException,
                                 "A constraint on a position must relate to another item");
        }
        item2 = LayoutItem();
        attribute2 = LayoutAttribute::NotAnAttribute;
    }
    return std::make_shared<LayoutConstraint>(std::move(item1), attribute1, relation, std::move(item2), attribute2,
                                              multiplier, constant);
}

LayoutConstraint::LayoutConstraint(LayoutItem item1, LayoutAttribute attribute1, LayoutRelation relation,
                                   LayoutItem item2, LayoutAttribute attribute2, double multiplier, double constant)
    : firstItem_(std::move(item1)), secondItem_(std::move(item2)), firstAttribute_(attribute1),
      secondAttribute_(attribute2), relation_(relation), multiplier_(multiplier), constant_(constant) {}

std::uint64_t LayoutConstraint::nextActivationOrder() {
    return nextActivationOrderCounter++;
}

// Does nothing while inactive, as there is no view to tell.
void LayoutConstraint::markLayoutNeeded() const {
    if (installedOn_) {
        installedOn_->setNeedsLayoutOfConstraintTree();
    }
}

void LayoutConstraint::setConstant(double constant) {
    if (constant_ != constant) {
        constant_ = constant;
        markLayoutNeeded();
    }
}

void LayoutConstraint::setPriority(LayoutPriority priority) {
    // Clamped before the check, so values above the top count as required: 1200 becomes 1000, and
    // setting it on an active constraint of 750 raises. Going from 750 to 250 stays optional and
    // is allowed.
    priority = std::clamp(priority, 1.0f, kLayoutPriorityRequired);
    FND_RAISE_IF_MSG(isActive() && (priority == kLayoutPriorityRequired) != (priority_ == kLayoutPriorityRequired),
                     "An active constraint cannot change between required and optional priority");
    if (priority_ != priority) {
        priority_ = priority;
        markLayoutNeeded();
    }
}

void LayoutConstraint::setActive(bool active) {
    if (active == isActive()) {
        return;
    }
    if (!active) {
        // shared_from_this() needs the constraint to be owned by a shared_ptr, as the factory
        // makes it. The temporary also keeps it alive until the call returns.
        installedOn_->removeConstraint(shared_from_this());
        return;
    }
    View* first = firstItem_.owningView();
    View* second = secondItem_.owningView();
    View* ancestor = commonAncestor(first, second);
    // The second test is needed because commonAncestor returns the first view when the other is
    // null; without it, a constraint to a guide that no view owns would be installed.
    if (!ancestor || (!secondItem_.isEmpty() && !second)) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "Unable to activate constraint " + description() +
                                                                       " because its items have no common ancestor");
    }
    ancestor->addConstraint(shared_from_this());
}

void LayoutConstraint::activateConstraints(const std::vector<LayoutConstraintRef>& constraints) {
    // Goes in list order and stops at the first constraint that raises; those before it stay
    // active.
    for (const auto& c : constraints) {
        c->setActive(true);
    }
}

void LayoutConstraint::deactivateConstraints(const std::vector<LayoutConstraintRef>& constraints) {
    // A copy: the list may be a view's own, which deactivation changes.
    for (const auto& c : std::vector<LayoutConstraintRef>(constraints)) {
        c->setActive(false);
    }
}

// For example: <LayoutConstraint 'gap' a.left == 2*b.right + 8 @750>. A multiplier of 1 and the
// required priority are left out.
std::string LayoutConstraint::description() const {
    std::ostringstream out;
    out << "<LayoutConstraint";
    if (!identifier_.empty()) {
        out << " '" << identifier_ << "'";
    }
    out << " " << itemName(firstItem_) << "." << attributeName(firstAttribute_) << " "
        << (relation_ == LayoutRelation::Equal             ? "=="
            : relation_ == LayoutRelation::LessThanOrEqual ? "<="
                                                           : ">=");
    bool hasSecond = !secondItem_.isEmpty();
    if (hasSecond) {
        out << " ";
        if (multiplier_ != 1) {
            out << multiplier_ << "*";
        }
        out << itemName(secondItem_) << "." << attributeName(secondAttribute_);
    }
    // A zero constant is dropped after a second item but kept without one, where it is the whole
    // right side. With a second item the sign becomes the operator, so -8 prints as " - 8"; alone
    // it prints as " -8".
    if (!hasSecond || constant_ != 0) {
        out << (hasSecond ? (constant_ < 0 ? " - " : " + ") : " ") << (hasSecond ? std::abs(constant_) : constant_);
    }
    if (priority_ != kLayoutPriorityRequired) {
        out << " @" << priority_;
    }
    out << ">";
    return out.str();
}

void LayoutConstraint::setConflictHandler(std::function<void(const std::string&)> handler) {
    conflictHandler() = std::move(handler);
}

void LayoutConstraint::reportConflict(const std::string& message) {
    if (conflictHandler()) {
        conflictHandler()(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

// ---- Anchors ---------------------------------------------------------------------------------------------------

LayoutConstraintRef LayoutAnchor::make(LayoutRelation relation, const LayoutAnchor& other, double multiplier,
                                       double constant) const {
    // The matching of axes and dimensions is enforced by the parameter types of the public
    // callers, not here. The constraint comes back inactive.
    return LayoutConstraint::constraintWithItem(item_, attribute_, relation, other.item_, other.attribute_, multiplier,
                                                constant);
}

// The empty item and NotAnAttribute take the factory's constant branch, which raises unless the
// attribute is Width or Height.
LayoutConstraintRef LayoutDimension::constraintEqualToConstant(double constant) const {
    return LayoutConstraint::constraintWithItem(item_, attribute_, LayoutRelation::Equal, {},
                                                LayoutAttribute::NotAnAttribute, 1, constant);
}

LayoutConstraintRef LayoutDimension::constraintGreaterThanOrEqualToConstant(double constant) const {
    return LayoutConstraint::constraintWithItem(item_, attribute_, LayoutRelation::GreaterThanOrEqual, {},
                                                LayoutAttribute::NotAnAttribute, 1, constant);
}

LayoutConstraintRef LayoutDimension::constraintLessThanOrEqualToConstant(double constant) const {
    return LayoutConstraint::constraintWithItem(item_, attribute_, LayoutRelation::LessThanOrEqual, {},
                                                LayoutAttribute::NotAnAttribute, 1, constant);
}

// ---- Guides ----------------------------------------------------------------------------------------------------

LayoutGuide::LayoutGuide(Kind kind) : kind_(kind), variables_(std::make_shared<detail::LayoutItemVariables>()) {}

LayoutGuide::~LayoutGuide() = default;

void LayoutGuide::setLength(double length) {
    if (length_ != length) {
        length_ = length;
        if (owningView_) {
            owningView_->setNeedsLayoutOfConstraintTree();
        }
    }
}

// The frame as last stored in the shared variables; a new length set above does not show here by
// itself.
Rect LayoutGuide::layoutFrame() const {
    return variables_->solvedFrame;
}

} // namespace ui
