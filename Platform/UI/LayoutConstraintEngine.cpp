// The views' side of constraint-based layout: per-view constraint state, and the engine that turns a tree's active
// constraints, autoresizing frames, guides and intrinsic sizes into solver constraints, keeps them in one solver
// per tree between passes (changing only what changed) and places the constrained views.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "Foundation/Error.h"
#include "UI/Label.h"
#include "UI/LayoutGuide.h"
#include "UI/LayoutVariables.h"
#include "UI/TextLayout.h"
#include "UI/View.h"

namespace ui {

namespace cw = cassowary;

namespace {

// Numbers the layout states in order of creation. Solver keys are built from these numbers rather
// than from view addresses, so a new view at a reused address never inherits an old view's key.
std::uint64_t nextSerial = 1;

// One constraint on its way to the solver. The key says which constraint it is from one pass to
// the next, and the fingerprint says whether its numbers changed. Variables are not part of the
// fingerprint, so a key must always stand for the same variables.
struct Spec {
    std::string key;
    cw::Constraint constraint;
    std::vector<double> fingerprint;
};

// Flattens strength, relation, constant and coefficients, in term order, into one comparable list.
// If a constant goes from 100 to 120, the list differs in its third entry and the engine replaces
// just that constraint.
std::vector<double> fingerprintOf(const cw::Constraint& c) {
    std::vector<double> f{c.strength(), static_cast<double>(c.relation()), c.expression().constant};
    for (const cw::Term& t : c.expression().terms) {
        f.push_back(t.coefficient);
    }
    return f;
}

// Keeps one tree's constraints in a solver between passes.
class LayoutEngine {
public:
    // Brings the solver to the given specs by difference: stale constraints go first, then the new
    // ones are added. The order of the specs matters only once something cannot be satisfied, when
    // rebuild() takes over.
    void update(const std::vector<Spec>& specs) {
        if (matches(specs)) {
            return;
        }
        std::map<std::string, const Spec*> wanted;
        for (const Spec& s : specs) {
            wanted[s.key] = &s;
        }
        // Removal has to finish before any adding. If a required width of 100 becomes 120, the two
        // would contradict each other while both were installed, and a false conflict would be
        // reported.
        for (auto it = installed_.begin(); it != installed_.end();) {
            auto w = wanted.find(it->first);
            if (w == wanted.end() || w->second->fingerprint != it->second.fingerprint) {
                solver_.removeConstraint(it->second.constraint);
                it = installed_.erase(it);
            } else {
                ++it;
            }
        }
        // Constraints left out earlier get another try here: they are not in installed_, so the
        // loop below adds them again, and one whose opponent is gone now fits.
        excluded_.clear();
        for (const Spec& s : specs) {
            if (installed_.count(s.key)) {
                continue;
            }
            try {
                solver_.addConstraint(s.constraint);
                installed_[s.key] = s;
            } catch (const cw::UnsatisfiableConstraint&) {
                // Start again in the canonical order so that the one left out is the one activated last.
                rebuild(specs);
                return;
            }
        }
    }

    // Adds everything to an empty solver in list order, so that whoever comes first wins. A
    // constraint that does not fit is left out and its fingerprint remembered, and the rest are
    // still added. The pointers in `required` point into `specs` and last only for this call.
    void rebuild(const std::vector<Spec>& specs) {
        solver_.reset();
        installed_.clear();
        excluded_.clear();
        std::vector<const Spec*> required;
        for (const Spec& s : specs) {
            try {
                solver_.addConstraint(s.constraint);
                installed_[s.key] = s;
                if (s.constraint.isRequired()) {
                    required.push_back(&s);
                }
            } catch (const cw::UnsatisfiableConstraint&) {
                excluded_[s.key] = s.fingerprint;
                reportConflict(s, partnerOf(s, required));
            }
        }
    }

    cw::Solver& solver() { return solver_; }

    // Descriptions of the constraints behind spec keys, for conflict reports.
    std::map<std::string, std::string> descriptions;

private:
    // The engine's own copy of what it gave the solver. The constraint is needed to remove it
    // later, since the specs of a pass are gone by then.
    struct Installed {
        cw::Constraint constraint;
        std::vector<double> fingerprint;
        Installed() = default;
        Installed(const Spec& s) : constraint(s.constraint), fingerprint(s.fingerprint) {}
    };

    // True if every spec is known with the same numbers, as installed or as left out. Counting the
    // excluded ones keeps a lasting conflict from forcing a full rebuild on each pass. The size
    // test catches constraints that have disappeared, which the loop over the specs cannot see.
    bool matches(const std::vector<Spec>& specs) const {
        if (specs.size() != installed_.size() + excluded_.size()) {
            return false;
        }
        for (const Spec& s : specs) {
            auto i = installed_.find(s.key);
            if (i != installed_.end()) {
                if (i->second.fingerprint != s.fingerprint) {
                    return false;
                }
                continue;
            }
            auto e = excluded_.find(s.key);
            if (e == excluded_.end() || e->second != s.fingerprint) {
                return false;
            }
        }
        return true;
    }

    // The latest required constraint without which `s` would hold.
    const Spec* partnerOf(const Spec& s, const std::vector<const Spec*>& required) {
        for (auto it = required.rbegin(); it != required.rend(); ++it) {
            const Spec* r = *it;
            solver_.removeConstraint(r->constraint);
            bool fits = true;
            try {
                solver_.addConstraint(s.constraint);
                solver_.removeConstraint(s.constraint);
            } catch (const cw::UnsatisfiableConstraint&) {
                fits = false;
            }
            solver_.addConstraint(r->constraint);
            if (fits) {
                return r;
            }
        }
        return nullptr;
    }

    void reportConflict(const Spec& s, const Spec* partner) {
        // The pair of keys identifies the conflict, so each engine reports a given pair once,
        // however many passes run into it.
        std::string key = s.key + "|" + (partner ? partner->key : std::string());
        if (!reported_.insert(key).second) {
            return;
        }
        auto describe = [&](const Spec& spec) {
            // Only constraints from the views' lists have a description. Frame, guide and size
            // specs appear under their raw key.
            auto d = descriptions.find(spec.key);
            return d != descriptions.end() ? d->second : spec.key;
        };
        std::string message = "Unable to satisfy all required constraints: " +
                              (partner ? describe(*partner) + " conflicts with " : std::string()) + describe(s) +
                              ". Leaving out " + describe(s) + ".";
        LayoutConstraint::reportConflict(message);
    }

    cw::Solver solver_;
    std::map<std::string, Installed> installed_;
    std::map<std::string, std::vector<double>> excluded_;
    std::set<std::string> reported_;
};

} // namespace

namespace detail {

// Layout state of one view, created the first time something needs it. Getters that must work
// without it repeat these defaults, so the two have to be changed together.
struct ViewLayoutState {
    bool translates = true;
    std::vector<LayoutConstraintRef> constraints;
    EdgeInsets margins{8, 8, 8, 8};
    EdgeInsets safeArea;
    LayoutGuideRef marginsGuide, safeAreaGuide;
    std::vector<LayoutGuideRef> guides;
    // Both priority arrays are indexed by axis: slot 0 governs the width and slot 1 the height, as
    // SpecBuilder::environment() reads them.
    LayoutPriority hugging[2] = {kLayoutPriorityDefaultLow, kLayoutPriorityDefaultLow};
    LayoutPriority compression[2] = {kLayoutPriorityDefaultHigh, kLayoutPriorityDefaultHigh};
    // The solver's unknowns for this view. Positions are in one coordinate space shared by the
    // whole tree, not relative to the superview.
    LayoutItemVariables vars;
    std::uint64_t serial = nextSerial++;
    // The height a wrapping view needs at the width it was last solved to, when narrower than its intrinsic width.
    double heightForSolvedWidth = -1;
    // Filled in only on the top view of a tree, by layoutConstrainedSubviews(). It holds the
    // solver that lives on between passes.
    std::unique_ptr<LayoutEngine> engine;
};

} // namespace detail

namespace {

using detail::ViewLayoutState;

// Builds the solver constraints of one tree (or of one view being fitted).
class SpecBuilder {
public:
    SpecBuilder(View* root, bool fitting) : root_(root), fitting_(fitting) {}

    // `descriptions` may be null. Otherwise it receives the text of each constraint used, under
    // its spec key.
    std::vector<Spec> build(std::map<std::string, std::string>* descriptions) {
        std::vector<LayoutConstraintRef> constraints;
        collect(root_, constraints);
        // The walk yields constraints by the view that holds them. Sorting by activation makes the
        // result independent of that and leaves the most recently activated one to lose a
        // conflict.
        std::stable_sort(constraints.begin(), constraints.end(),
                         [](const auto& a, const auto& b) { return a->activationOrder() < b->activationOrder(); });
        std::vector<Spec> user;
        for (const auto& c : constraints) {
            View* first = c->firstItem().owningView();
            View* second = c->secondItem().owningView();
            // Skips constraints with an end outside the root's tree, which has no variables here.
            // When a subview is being fitted, this drops a constraint it holds that refers to
            // something above it.
            if (!inTree(first) || (!c->secondItem().isEmpty() && !inTree(second))) {
                continue;
            }
            useItem(c->firstItem());
            if (!c->secondItem().isEmpty()) {
                useItem(c->secondItem());
            }
            cw::Expression lhs = attributeExpression(c->firstItem(), c->firstAttribute());
            // Builds first = second * multiplier + constant. With multiplier 0.5 and constant 10,
            // a width tied to another width becomes w1 = 10 + 0.5 * w2. Without a second item only
            // the constant remains.
            cw::Expression rhs(c->constant());
            if (!c->secondItem().isEmpty()) {
                rhs.add(attributeExpression(c->secondItem(), c->secondAttribute()), c->multiplier());
            }
            // The activation order is part of the key because an address can be reused after a
            // constraint is freed, and because a reactivated constraint counts as a new one with a
            // new place in the order.
            Spec s{"c" + std::to_string(reinterpret_cast<std::uintptr_t>(c.get())) + ":" +
                       std::to_string(c->activationOrder()),
                   cw::Constraint(lhs, relationOf(c->relation()), rhs, c->priority()),
                   {}};
            s.fingerprint = fingerprintOf(s.constraint);
            if (descriptions) {
                (*descriptions)[s.key] = c->description();
            }
            user.push_back(std::move(s));
        }
        std::vector<Spec> specs;
        std::vector<Spec> intrinsic;
        for (View* v : views_) {
            environment(v, specs, intrinsic);
        }
        for (LayoutGuide* g : guides_) {
            guide(g, specs);
        }
        // This order decides who loses a conflict. The required frame, guide and minimum-size
        // specs come first, so a required user constraint that contradicts them is the one left
        // out. Content sizes go last.
        specs.insert(specs.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
        specs.insert(specs.end(), std::make_move_iterator(intrinsic.begin()), std::make_move_iterator(intrinsic.end()));
        return specs;
    }

    const std::vector<View*>& views() const { return views_; }
    const std::vector<LayoutGuide*>& guides() const { return guides_; }

private:
    static cw::Relation relationOf(LayoutRelation r) {
        return r == LayoutRelation::Equal             ? cw::Relation::Equal
               : r == LayoutRelation::LessThanOrEqual ? cw::Relation::LessThanOrEqual
                                                      : cw::Relation::GreaterThanOrEqual;
    }

    bool inTree(View* v) const { return v && (v == root_ || v->isDescendantOfView(root_)); }

    // Visits a view before its subviews and reads only existing states, so views without layout
    // settings do not get one merely by being walked over.
    void collect(View* v, std::vector<LayoutConstraintRef>& out) {
        if (v->existingLayoutState()) {
            // A view placed by constraints takes part even if no constraint mentions it, since its
            // size still has to come from its content. Frame-driven views join only when a
            // constraint or a descendant needs them.
            if (!v->existingLayoutState()->translates && v != root_) {
                need(v);
            }
            out.insert(out.end(), v->existingLayoutState()->constraints.begin(),
                       v->existingLayoutState()->constraints.end());
        }
        for (const ViewRef& sub : v->subviews()) {
            collect(sub.get(), out);
        }
    }

    // Gives the view variables, with its ancestors up to the root so that its position can be expressed.
    void need(View* v) {
        // Each view is entered once, after its superview. That parent-first order of views_ is
        // what the placing loop in layoutConstrainedSubviews() relies on. `v` must be the root or
        // lie below it, or the climb would run past the top of the tree.
        if (!seen_.insert(v).second) {
            return;
        }
        if (v != root_) {
            need(v->superview());
        }
        views_.push_back(v);
    }

    void useItem(const LayoutItem& item) {
        if (View* v = item.viewPointer()) {
            need(v);
        } else if (LayoutGuide* g = item.guidePointer()) {
            // A guide is described relative to its owner, so the owner needs variables even if no
            // constraint names it.
            need(g->owningView());
            if (seenGuides_.insert(g).second) {
                guides_.push_back(g);
            }
        }
    }

    // The item must hold a view or a guide. Callers test for an empty second item first.
    static detail::LayoutItemVariables& varsOf(const LayoutItem& item) {
        if (View* v = item.viewPointer()) {
            return v->layoutState().vars;
        }
        return item.guidePointer()->variables();
    }

    static std::string keyOf(View* v) { return std::to_string(v->layoutState().serial); }

    // Writes an attribute as a linear expression over x, y, width and height. Leading is treated
    // as left and trailing as right, whatever the text direction. At x = 0 and width = 200 with a
    // right margin of 8, the trailing margin lies at 0 + 200 - 8 = 192.
    static cw::Expression attributeExpression(const LayoutItem& item, LayoutAttribute a) {
        auto& vars = varsOf(item);
        View* view = item.viewPointer();
        EdgeInsets m = view ? view->layoutMargins() : EdgeInsets();
        cw::Expression e;
        switch (a) {
        case LayoutAttribute::NotAnAttribute:
            break;
        case LayoutAttribute::Left:
        case LayoutAttribute::Leading:
            e.add(vars.x, 1);
            break;
        case LayoutAttribute::Right:
        case LayoutAttribute::Trailing:
            e.add(vars.x, 1).add(vars.width, 1);
            break;
        case LayoutAttribute::Top:
            e.add(vars.y, 1);
            break;
        case LayoutAttribute::Bottom:
            e.add(vars.y, 1).add(vars.height, 1);
            break;
        case LayoutAttribute::Width:
            e.add(vars.width, 1);
            break;
        case LayoutAttribute::Height:
            e.add(vars.height, 1);
            break;
        case LayoutAttribute::CenterX:
            e.add(vars.x, 1).add(vars.width, 0.5);
            break;
        case LayoutAttribute::CenterY:
            e.add(vars.y, 1).add(vars.height, 0.5);
            break;
        case LayoutAttribute::LeftMargin:
        case LayoutAttribute::LeadingMargin:
            e.add(vars.x, 1).constant = m.left;
            break;
        case LayoutAttribute::RightMargin:
        case LayoutAttribute::TrailingMargin:
            e.add(vars.x, 1).add(vars.width, 1).constant = -m.right;
            break;
        case LayoutAttribute::TopMargin:
            e.add(vars.y, 1).constant = m.top;
            break;
        case LayoutAttribute::BottomMargin:
            e.add(vars.y, 1).add(vars.height, 1).constant = -m.bottom;
            break;
        case LayoutAttribute::CenterXWithinMargins:
            // The centre shifts by half the difference of the margins. With width 100, left 20 and
            // right 8, the inner area runs from 20 to 92, and its centre is 50 + 6 = 56.
            e.add(vars.x, 1).add(vars.width, 0.5).constant = (m.left - m.right) / 2;
            break;
        case LayoutAttribute::CenterYWithinMargins:
            e.add(vars.y, 1).add(vars.height, 0.5).constant = (m.top - m.bottom) / 2;
            break;
        case LayoutAttribute::FirstBaseline:
        case LayoutAttribute::LastBaseline: {
            // A label's text is centred vertically; its baselines move with its centre. Other views have their
            // baseline at the bottom.
            if (auto* label = dynamic_cast<Label*>(view)) {
                TextLayout layout(label->attributedText(), 0, label->numberOfLines());
                double textHeight = label->intrinsicContentSize().height;
                double first = layout.firstBaseline();
                double descent = layout.size().height - first;
                // When the label was solved narrower than its natural width, its text block has
                // the wrapped height, and that block is what gets centred.
                if (label->layoutState().heightForSolvedWidth >= 0) {
                    textHeight = label->layoutState().heightForSolvedWidth;
                }
                // The block starts textHeight / 2 above the centre. With text height 40, first
                // baseline 15 and descent 5, the offsets are 15 - 20 = -5 and 20 - 5 = 15. A label
                // at y = 100 with height 60 has its centre at 130 and its baselines at 125 and
                // 145.
                e.add(vars.y, 1).add(vars.height, 0.5).constant =
                    a == LayoutAttribute::FirstBaseline ? first - textHeight / 2 : textHeight / 2 - descent;
            } else {
                e.add(vars.y, 1).add(vars.height, 1);
            }
            break;
        }
        }
        return e;
    }

    // Required unless a strength is given, which in this class happens only for content sizes.
    void add(std::vector<Spec>& out, std::string key, const cw::Expression& lhs, cw::Relation r,
             const cw::Expression& rhs, double strength = cw::kRequired) {
        Spec s{std::move(key), cw::Constraint(lhs, r, rhs, strength), {}};
        s.fingerprint = fingerprintOf(s.constraint);
        out.push_back(std::move(s));
    }

    // Describes what a view brings by itself. The root of a layout is pinned to its bounds, a
    // frame-driven view to its frame, and both return early. A view placed by constraints, and a
    // root being fitted, go on to the content-size rules.
    void environment(View* v, std::vector<Spec>& out, std::vector<Spec>& intrinsic) {
        auto& vars = v->layoutState().vars;
        std::string k = keyOf(v);
        auto eq = cw::Relation::Equal;
        if (v == root_) {
            // A fitted root sits at the origin with its size open, because that size is the answer
            // being sought.
            Rect b = fitting_ ? Rect(0, 0, 0, 0) : v->bounds();
            add(out, "rx" + k, vars.x, eq, b.x());
            add(out, "ry" + k, vars.y, eq, b.y());
            if (!fitting_) {
                add(out, "rw" + k, vars.width, eq, b.width());
                add(out, "rh" + k, vars.height, eq, b.height());
                return;
            }
        } else if (v->layoutState().translates) {
            View* p = v->superview();
            auto& pv = p->layoutState().vars;
            Rect f = v->frame(), pb = p->bounds();
            // Frames are in the superview's bounds space, while the variables share one space for
            // the tree, so the bounds origin is subtracted. A frame x of 30 in a superview whose
            // bounds start at 10 gives x = parent.x + 20.
            add(out, "fx" + k, cw::Expression(vars.x).add(pv.x, -1), eq, f.x() - pb.x());
            add(out, "fy" + k, cw::Expression(vars.y).add(pv.y, -1), eq, f.y() - pb.y());
            add(out, "fw" + k, vars.width, eq, f.width());
            add(out, "fh" + k, vars.height, eq, f.height());
            return;
        }
        // A view placed by constraints keeps to its content's size as strongly as its priorities say.
        Size s = v->intrinsicContentSize();
        auto& st = v->layoutState();
        // The height found by remeasure() replaces the intrinsic one, which holds only for the
        // natural width.
        if (st.heightForSolvedWidth >= 0) {
            s.height = st.heightForSolvedWidth;
        }
        const cw::Variable* dims[2] = {&vars.width, &vars.height};
        double sizes[2] = {s.width, s.height};
        for (int axis = 0; axis < 2; ++axis) {
            if (sizes[axis] == View::kNoIntrinsicMetric) {
                continue;
            }
            std::string ak = std::to_string(axis) + k;
            // Hugging is an upper limit and compression resistance a lower one, each at its own
            // priority. For a content width of 80, a required width of 100 breaks only the first
            // and a required 60 only the second. By default hugging is the weaker, so stretching
            // is accepted more readily than clipping.
            add(intrinsic, "hug" + ak, *dims[axis], cw::Relation::LessThanOrEqual, sizes[axis], st.hugging[axis]);
            add(intrinsic, "cmp" + ak, *dims[axis], cw::Relation::GreaterThanOrEqual, sizes[axis],
                st.compression[axis]);
        }
        // No size may be negative.
        add(out, "nw" + k, vars.width, cw::Relation::GreaterThanOrEqual, 0.0);
        add(out, "nh" + k, vars.height, cw::Relation::GreaterThanOrEqual, 0.0);
    }

    // Ties a guide's variables to its owner's. The insets and lengths are read anew in each build,
    // so a change shows up as a new constant under the same key.
    void guide(LayoutGuide* g, std::vector<Spec>& out) {
        auto& gv = g->variables();
        auto& ov = g->owningView()->layoutState().vars;
        std::string k = "g" + std::to_string(reinterpret_cast<std::uintptr_t>(g));
        auto eq = cw::Relation::Equal;
        EdgeInsets in;
        switch (g->kind()) {
        case LayoutGuide::Kind::Free:
            // A free guide gets its place and size from the constraints that mention it. All that
            // is fixed here is that it cannot have a negative size.
            add(out, k + "w", gv.width, cw::Relation::GreaterThanOrEqual, 0.0);
            add(out, k + "h", gv.height, cw::Relation::GreaterThanOrEqual, 0.0);
            return;
        case LayoutGuide::Kind::TopLayoutGuide:
        case LayoutGuide::Kind::BottomLayoutGuide: {
            bool top = g->kind() == LayoutGuide::Kind::TopLayoutGuide;
            add(out, k + "x", cw::Expression(gv.x).add(ov.x, -1), eq, 0.0);
            add(out, k + "w", cw::Expression(gv.width).add(ov.width, -1), eq, 0.0);
            add(out, k + "h", gv.height, eq, g->length());
            if (top) {
                add(out, k + "y", cw::Expression(gv.y).add(ov.y, -1), eq, 0.0);
            } else {
                // The bar ends at the owner's bottom edge: for an owner at y = 0 with height 600
                // and a length of 49, y = 0 + 600 - 49 = 551.
                add(out, k + "y", cw::Expression(gv.y).add(ov.y, -1).add(ov.height, -1), eq, -g->length());
            }
            return;
        }
        case LayoutGuide::Kind::LayoutMargins:
            in = g->owningView()->layoutMargins();
            break;
        case LayoutGuide::Kind::SafeArea:
            in = g->owningView()->safeAreaInsets();
            break;
        }
        add(out, k + "x", cw::Expression(gv.x).add(ov.x, -1), eq, in.left);
        add(out, k + "y", cw::Expression(gv.y).add(ov.y, -1), eq, in.top);
        // Both insets come off the size: an owner 320 wide with 8 on each side leaves 320 - 8 - 8
        // = 304.
        add(out, k + "w", cw::Expression(gv.width).add(ov.width, -1), eq, -in.left - in.right);
        add(out, k + "h", cw::Expression(gv.height).add(ov.height, -1), eq, -in.top - in.bottom);
    }

    View* root_;
    bool fitting_;
    std::set<View*> seen_;
    std::vector<View*> views_;
    std::set<LayoutGuide*> seenGuides_;
    std::vector<LayoutGuide*> guides_;
};

// Wrapping views (multi-line labels) solved narrower than their natural width need the height of their text at
// that width; returns whether any such height changed.
bool remeasure(View* root, const std::vector<View*>& views) {
    bool changed = false;
    for (View* v : views) {
        auto& st = v->layoutState();
        // A frame-driven view has its height fixed by its frame. The root is let through because,
        // while being fitted, it is sized by its content whatever this flag says.
        if ((v != root && st.translates)) {
            continue;
        }
        Size s = v->intrinsicContentSize();
        if (s.width == View::kNoIntrinsicMetric || s.height == View::kNoIntrinsicMetric) {
            continue;
        }
        double w = st.vars.width.value();
        double h = -1;
        // Half a point of slack keeps rounding from counting as narrower. For a natural width of
        // 200, a solved 199.7 keeps the intrinsic height, while 120 asks for the height at 120.
        if (w < s.width - 0.5) {
            // The very large height stands for no limit, and a slightly negative solved width is
            // raised to 0 before measuring.
            h = v->sizeThatFits(Size{std::max(w, 0.0), 1.0e7}).height;
            // If the narrower width needs no other height, -1 keeps the intrinsic one in force.
            // The same -1 drops an earlier override once the view is wide enough again.
            if (h == s.height) {
                h = -1;
            }
        }
        if (std::fabs(h - st.heightForSolvedWidth) > 1e-6) {
            st.heightForSolvedWidth = h;
            changed = true;
        }
    }
    return changed;
}

View* topOf(View* v) {
    while (v->superview()) {
        v = v->superview();
    }
    return v;
}

// A check that creates no state, so trees without constraints never get an engine. It looks at the
// view's own constraints and guides and at those of all its descendants.
bool hasConstrainedContent(const View* v) {
    // With no subviews and no guides there is nothing below this view to place. A leaf's own
    // constraints are noticed when its superview is examined.
    if (v->subviews().empty() && (!v->existingLayoutState() || v->existingLayoutState()->guides.empty())) {
        return false;
    }
    for (const ViewRef& sub : v->subviews()) {
        const auto& st = sub->existingLayoutState();
        if ((st && (!st->translates || !st->constraints.empty() || !st->guides.empty())) ||
            hasConstrainedContent(sub.get())) {
            return true;
        }
    }
    return v->existingLayoutState() &&
           (!v->existingLayoutState()->constraints.empty() || !v->existingLayoutState()->guides.empty());
}

} // namespace

// ---- View: constraint state ---------------------------------------------------------------------------------

detail::ViewLayoutState& View::layoutState() const {
    if (!layoutState_) {
        layoutState_ = std::make_shared<detail::ViewLayoutState>();
    }
    return *layoutState_;
}

bool View::translatesAutoresizingMaskIntoConstraints() const {
    return !layoutState_ || layoutState_->translates;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    if (translatesAutoresizingMaskIntoConstraints() != translates) {
        layoutState().translates = translates;
        setNeedsLayoutOfConstraintTree();
    }
}

const std::vector<LayoutConstraintRef>& View::constraints() const {
    return layoutState().constraints;
}

void View::addConstraint(const LayoutConstraintRef& constraint) {
    // Adding a constraint again to the view that already holds it changes nothing, so it also
    // keeps its activation order.
    if (!constraint || constraint->installedOn_ == this) {
        return;
    }
    // A constraint is held by one view at a time, so it leaves the previous holder's list before
    // joining this one.
    if (constraint->installedOn_) {
        constraint->installedOn_->removeConstraint(constraint);
    }
    layoutState().constraints.push_back(constraint);
    constraint->installedOn_ = this;
    // Each installation takes a new number, so a constraint moved here counts as the latest and
    // yields to older ones in a conflict.
    constraint->activationOrder_ = LayoutConstraint::nextActivationOrder();
    setNeedsLayoutOfConstraintTree();
}

void View::addConstraints(const std::vector<LayoutConstraintRef>& constraints) {
    for (const auto& c : constraints) {
        addConstraint(c);
    }
}

// Does nothing if this view does not hold the constraint, even when another view does.
void View::removeConstraint(const LayoutConstraintRef& constraint) {
    auto& list = layoutState().constraints;
    auto it = std::find(list.begin(), list.end(), constraint);
    if (it == list.end()) {
        return;
    }
    list.erase(it);
    constraint->installedOn_ = nullptr;
    setNeedsLayoutOfConstraintTree();
}

void View::removeConstraints(const std::vector<LayoutConstraintRef>& constraints) {
    // Iterates over a copy because the caller may pass constraints() itself, which shrinks with
    // every removal.
    for (const auto& c : std::vector<LayoutConstraintRef>(constraints)) {
        removeConstraint(c);
    }
}

EdgeInsets View::layoutMargins() const {
    return layoutState_ ? layoutState_->margins : EdgeInsets{8, 8, 8, 8};
}

void View::setLayoutMargins(const EdgeInsets& margins) {
    if (!(layoutMargins() == margins)) {
        layoutState().margins = margins;
        setNeedsLayoutOfConstraintTree();
    }
}

EdgeInsets View::safeAreaInsets() const {
    return layoutState_ ? layoutState_->safeArea : EdgeInsets();
}

void View::setSafeAreaInsets(const EdgeInsets& insets) {
    if (!(safeAreaInsets() == insets)) {
        layoutState().safeArea = insets;
        setNeedsLayoutOfConstraintTree();
    }
}

// Made on first request and then kept, so later calls return the same guide. It goes through
// addLayoutGuide() to get its owner, without which constraints on it would be skipped. The safe
// area guide works the same way.
const LayoutGuideRef& View::layoutMarginsGuide() {
    auto& st = layoutState();
    if (!st.marginsGuide) {
        st.marginsGuide = LayoutGuide::make(LayoutGuide::Kind::LayoutMargins);
        st.marginsGuide->setIdentifier("LayoutMarginsGuide");
        addLayoutGuide(st.marginsGuide);
    }
    return st.marginsGuide;
}

const LayoutGuideRef& View::safeAreaLayoutGuide() {
    auto& st = layoutState();
    if (!st.safeAreaGuide) {
        st.safeAreaGuide = LayoutGuide::make(LayoutGuide::Kind::SafeArea);
        st.safeAreaGuide->setIdentifier("SafeAreaLayoutGuide");
        addLayoutGuide(st.safeAreaGuide);
    }
    return st.safeAreaGuide;
}

void View::addLayoutGuide(const LayoutGuideRef& guide) {
    // Moving a guide takes an explicit removeLayoutGuide() on its old owner first. Adding it twice
    // to the same view has no effect.
    FND_RAISE_IF_MSG(guide->owningView_ && guide->owningView_ != this, "A layout guide belongs to one view");
    if (guide->owningView_ == this) {
        return;
    }
    guide->owningView_ = this;
    layoutState().guides.push_back(guide);
    setNeedsLayoutOfConstraintTree();
}

void View::removeLayoutGuide(const LayoutGuideRef& guide) {
    auto& list = layoutState().guides;
    auto it = std::find(list.begin(), list.end(), guide);
    if (it != list.end()) {
        list.erase(it);
        // Clearing the owner lets another view take the guide. Until then, constraints that
        // mention it are skipped in the build.
        guide->owningView_ = nullptr;
        setNeedsLayoutOfConstraintTree();
    }
}

const std::vector<LayoutGuideRef>& View::layoutGuides() const {
    return layoutState().guides;
}

LayoutPriority View::contentHuggingPriorityForAxis(LayoutConstraintAxis axis) const {
    return layoutState_ ? layoutState_->hugging[static_cast<int>(axis)] : kLayoutPriorityDefaultLow;
}

// The axis value is used directly as the array slot, so it has to be 0 for horizontal and 1 for
// vertical.
void View::setContentHuggingPriority(LayoutPriority priority, LayoutConstraintAxis axis) {
    layoutState().hugging[static_cast<int>(axis)] = priority;
    setNeedsLayoutOfConstraintTree();
}

LayoutPriority View::contentCompressionResistancePriorityForAxis(LayoutConstraintAxis axis) const {
    return layoutState_ ? layoutState_->compression[static_cast<int>(axis)] : kLayoutPriorityDefaultHigh;
}

void View::setContentCompressionResistancePriority(LayoutPriority priority, LayoutConstraintAxis axis) {
    layoutState().compression[static_cast<int>(axis)] = priority;
    setNeedsLayoutOfConstraintTree();
}

// A change in one view can move others anywhere in the tree, as all are solved together, so the
// top view is marked as well.
void View::setNeedsLayoutOfConstraintTree() {
    setNeedsLayout();
    if (superview_) {
        topOf(this)->setNeedsLayout();
    }
}

// ---- View: solving ------------------------------------------------------------------------------------------

void View::layoutConstrainedSubviews() {
    if (!hasConstrainedContent(this)) {
        return;
    }
    View* root = topOf(this);
    auto& rootState = root->layoutState();
    if (!rootState.engine) {
        rootState.engine = std::make_unique<LayoutEngine>();
    }
    LayoutEngine& engine = *rootState.engine;
    std::vector<View*> views;
    std::vector<LayoutGuide*> guides;
    // A new wrapped height can alter other sizes, and those can alter widths again, so solving
    // repeats until nothing changes. Three passes are the limit, after which the last solution is
    // used as it is.
    for (int pass = 0; pass < 3; ++pass) {
        SpecBuilder builder(root, false);
        std::vector<Spec> specs = builder.build(&engine.descriptions);
        engine.update(specs);
        engine.solver().updateVariables();
        // Copied out because the builder goes away at the end of each pass, while the placing
        // below needs the last pass's lists.
        views = builder.views();
        guides = builder.guides();
        if (!remeasure(root, views)) {
            break;
        }
    }
    // Parents come before their subviews, so each frame is set relative to its superview's solved place.
    for (View* v : views) {
        if (v == root || v->translatesAutoresizingMaskIntoConstraints() ||
            (v != this && !v->isDescendantOfView(this))) {
            continue;
        }
        View* p = v->superview();
        const auto& vv = v->layoutState().vars;
        const auto& pv = p->layoutState().vars;
        Rect pb = p->bounds();
        // Reverses the conversion made for frames in environment(). A solved x of 120 in a
        // superview solved at 100, whose bounds start at 10, gives a frame x of 120 - 100 + 10 =
        // 30.
        Rect f(vv.x.value() - pv.x.value() + pb.x(), vv.y.value() - pv.y.value() + pb.y(), vv.width.value(),
               vv.height.value());
        if (!(v->frame() == f)) {
            v->setFrame(f);
        }
    }
    for (LayoutGuide* g : guides) {
        View* o = g->owningView();
        auto& gv = g->variables();
        const auto& ov = o->layoutState().vars;
        Rect ob = o->bounds();
        // Kept in the owner's bounds space, like a subview's frame. This covers every guide that
        // took part, including those outside this view.
        gv.solvedFrame = Rect(gv.x.value() - ov.x.value() + ob.x(), gv.y.value() - ov.y.value() + ob.y(),
                              gv.width.value(), gv.height.value());
    }
}

Size View::systemLayoutSizeFittingSize(Size targetSize) {
    return systemLayoutSizeFittingSize(targetSize, kLayoutPriorityFittingSizeLevel, kLayoutPriorityFittingSizeLevel);
}

// Solves this view and its subviews apart from the surrounding tree, leaving the tree's long-lived
// solver alone. It uses the same variables and wrapped heights as normal layout, though, so values
// read from them afterwards come from the fitting until the tree is solved again.
Size View::systemLayoutSizeFittingSize(Size targetSize, LayoutPriority horizontalFittingPriority,
                                       LayoutPriority verticalFittingPriority) {
    auto& vars = layoutState().vars;
    Size result = targetSize;
    for (int pass = 0; pass < 3; ++pass) {
        // A fresh solver each pass: the fitting targets are edit variables held at the fitting priorities, or
        // required sizes when those are required.
        LayoutEngine engine;
        SpecBuilder builder(this, true);
        std::vector<Spec> specs = builder.build(&engine.descriptions);
        const cw::Variable* dims[2] = {&vars.width, &vars.height};
        double targets[2] = {targetSize.width, targetSize.height};
        LayoutPriority priorities[2] = {horizontalFittingPriority, verticalFittingPriority};
        for (int axis = 0; axis < 2; ++axis) {
            if (priorities[axis] >= kLayoutPriorityRequired) {
                Spec s{
                    "fit" + std::to_string(axis), cw::Constraint(*dims[axis], cw::Relation::Equal, targets[axis]), {}};
                s.fingerprint = fingerprintOf(s.constraint);
                // Placed at the front so that a required target is in the solver before anything
                // that contradicts it, and the other constraint is left out.
                specs.insert(specs.begin(), std::move(s));
            }
        }
        engine.rebuild(specs);
        for (int axis = 0; axis < 2; ++axis) {
            if (priorities[axis] < kLayoutPriorityRequired) {
                // Cassowary does not accept edit variables of required strength, hence the split.
                // A target gives way to anything stronger: with a target width of 0, a label whose
                // content is 80 wide still comes out at 80 if its compression resistance outranks
                // the fitting priority.
                engine.solver().addEditVariable(*dims[axis], priorities[axis]);
                engine.solver().suggestValue(*dims[axis], targets[axis]);
            }
        }
        engine.solver().updateVariables();
        result = Size{vars.width.value(), vars.height.value()};
        // Heights remeasured at the solved width feed the next pass, so a wrapping label's height
        // matches the width it was given.
        if (!remeasure(this, builder.views())) {
            break;
        }
    }
    return result;
}

} // namespace ui
