/*
 * Turns a format string into constraints in one left-to-right pass, with a single cursor shared by
 * the parsing helpers. The main loop reads a view in brackets, emits its size constraints, then
 * emits the spacing that was read before it, and last reads the connection that belongs to the
 * next view. Spacing therefore waits in a pending list until the view on its far side is known.
 * Alignment comes at the end, once the whole row has been collected. A syntax error leaves through
 * an exception, so a caller gets the complete list or nothing.
 */
#include "UI/VisualFormat.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "Foundation/Error.h"
#include "UI/View.h"

namespace ui {

namespace {

constexpr double kSiblingSpacing = 8;
constexpr double kSuperviewSpacing = 20;

// One term such as ">=50@750". When read from text it holds either a constant or a view; when both
// are empty, as for a bare "-", spacing() fills in the standard distance. A view is accepted for
// sizes only.
struct Predicate {
    LayoutRelation relation = LayoutRelation::Equal;
    std::optional<double> constant;
    std::shared_ptr<View> view;
    LayoutPriority priority = kLayoutPriorityRequired;
};

// Holds references to the caller's string and maps, so it must not outlive them. The cursor is not
// rewound, so one instance serves one parse.
class Parser {
public:
    Parser(const std::string& format, const std::map<std::string, double>& metrics,
           const std::map<std::string, std::shared_ptr<View>>& views)
        : s_(format), metrics_(metrics), views_(views) {}

    std::vector<LayoutConstraintRef> parse(std::uint32_t options) {
        bool vertical = false;
        if (s_.compare(0, 2, "V:") == 0) {
            vertical = true;
            pos_ = 2;
        } else if (s_.compare(0, 2, "H:") == 0) {
            pos_ = 2;
        }
        LayoutAttribute lead = vertical ? LayoutAttribute::Top : LayoutAttribute::Leading;
        LayoutAttribute trail = vertical ? LayoutAttribute::Bottom : LayoutAttribute::Trailing;
        LayoutAttribute size = vertical ? LayoutAttribute::Height : LayoutAttribute::Width;

        std::vector<LayoutConstraintRef> out;
        std::vector<std::shared_ptr<View>> row;
        bool leadingSuperview = false;
        std::optional<std::vector<Predicate>> pending; // spacing before the next view
        skipSpaces();
        if (peek() == '|') {
            ++pos_;
            leadingSuperview = true;
            pending = connection(true);
        }
        while (true) {
            skipSpaces();
            if (peek() != '[') {
                fail();
            }
            ++pos_;
            std::shared_ptr<View> view = viewNamed(name());
            skipSpaces();
            if (peek() == '(') {
                for (const Predicate& p : predicateList()) {
                    LayoutItem other = p.view ? LayoutItem(p.view) : LayoutItem();
                    // "[b(==a)]" gives b.width = a.width * 1 + 0, while "[a(>=50)]" has no second
                    // item and gives a.width >= 50.
                    auto c = LayoutConstraint::constraintWithItem(view, size, p.relation, other,
                                                                  p.view ? size : LayoutAttribute::NotAnAttribute, 1,
                                                                  p.view ? 0 : p.constant.value_or(0));
                    c->setPriority(p.priority);
                    out.push_back(c);
                }
            }
            expect(']');
            // Empty only for the first view of a format without a leading "|"; that view gets no
            // constraint on its leading side.
            if (pending) {
                for (const Predicate& p : *pending) {
                    // With no view collected yet, the spacing can only come from the leading "|":
                    // "|-8-[a]" gives a.leading = superview.leading + 8. Later, "[a]-10-[b]" gives
                    // b.leading = a.trailing + 10.
                    if (row.empty()) {
                        FND_RAISE_IF_MSG(!view->superview(), "Unable to parse constraint format: no superview");
                        out.push_back(spacing(view, lead, p.relation, LayoutItem(view->superview()->sharedView()), lead,
                                              p, kSuperviewSpacing));
                    } else {
                        out.push_back(
                            spacing(view, lead, p.relation, LayoutItem(row.back()), trail, p, kSiblingSpacing));
                    }
                }
            }
            // Has to follow the spacing loop, which relies on row.back() still being the previous
            // view.
            row.push_back(view);
            skipSpaces();
            // A format may stop right after a view, which leaves that view's trailing edge free.
            if (pos_ >= s_.size()) {
                break;
            }
            if (peek() == '|') {
                ++pos_;
                skipSpaces();
                if (pos_ < s_.size()) {
                    fail();
                }
                // "]|": abutting the superview's trailing edge.
                out.push_back(spacing(view->superview()->sharedView(), trail, LayoutRelation::Equal, LayoutItem(view),
                                      trail, Predicate{LayoutRelation::Equal, 0.0, nullptr, kLayoutPriorityRequired},
                                      0));
                break;
            }
            pending = connection(false);
            skipSpaces();
            if (peek() == '|') {
                ++pos_;
                skipSpaces();
                if (pos_ < s_.size()) {
                    fail();
                }
                FND_RAISE_IF_MSG(!view->superview(), "Unable to parse constraint format: no superview");
                // The superview is the first item so that the relation can stand as written:
                // "[a]-(>=8)-|" gives superview.trailing >= a.trailing + 8, a gap of at least 8.
                // With the view first, both the relation and the sign would have to be turned
                // round.
                for (Predicate p : *pending) {
                    // The superview's trailing edge = the view's trailing edge + the space.
                    out.push_back(spacing(view->superview()->sharedView(), trail, p.relation, LayoutItem(view), trail,
                                          p, kSuperviewSpacing));
                }
                break;
            }
        }
        (void)leadingSuperview;
        align(options, row, vertical, out);
        return out;
    }

private:
    [[noreturn]] void fail() const {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "Unable to parse constraint format: \"" + s_ + "\" at " + std::to_string(pos_));
    }
    // The end of the string reads as a null character, which matches nothing the grammar tests
    // for, so callers need no length check.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    void skipSpaces() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) {
            ++pos_;
        }
    }
    void expect(char c) {
        skipSpaces();
        if (peek() != c) {
            fail();
        }
        ++pos_;
    }
    std::string name() {
        skipSpaces();
        std::size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) {
            ++pos_;
        }
        // A name may not begin with a digit, which keeps it distinct from a number; callers try
        // number() first and name() second.
        if (start == pos_ || std::isdigit(static_cast<unsigned char>(s_[start]))) {
            fail();
        }
        return s_.substr(start, pos_ - start);
    }
    std::shared_ptr<View> viewNamed(const std::string& n) const {
        auto it = views_.find(n);
        // A key whose view is null counts as missing, so the pointers handed on can be
        // dereferenced.
        if (it == views_.end() || !it->second) {
            throw fnd::Exception(fnd::kInvalidArgumentException,
                                 "Unable to parse constraint format: \"" + n + "\" is not a key in the views");
        }
        return it->second;
    }
    // A number or a metric's name.
    std::optional<double> number() {
        skipSpaces();
        char c = peek();
        // Anything that cannot start a number returns nothing and stays unread, leaving it for
        // name().
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+') {
            const char* begin = s_.c_str() + pos_;
            char* end = nullptr;
            double v = std::strtod(begin, &end);
            if (end == begin) {
                fail();
            }
            // strtod stops at the first character outside the number, so "8-[b]" yields 8 and
            // leaves "-[b]" for the caller.
            pos_ += static_cast<std::size_t>(end - begin);
            return v;
        }
        return std::nullopt;
    }
    double metricOrNumber() {
        if (auto v = number()) {
            return *v;
        }
        std::string n = name();
        auto it = metrics_.find(n);
        if (it == metrics_.end()) {
            throw fnd::Exception(fnd::kInvalidArgumentException,
                                 "Unable to parse constraint format: \"" + n + "\" is not a key in the metrics");
        }
        return it->second;
    }
    // Reads relation, value and priority in that order. "==b@750" becomes Equal, view b, priority
    // 750; with no relation, as in "50", the default Equal stays.
    Predicate predicate() {
        Predicate p;
        skipSpaces();
        if (s_.compare(pos_, 2, "==") == 0) {
            pos_ += 2;
        } else if (s_.compare(pos_, 2, "<=") == 0) {
            p.relation = LayoutRelation::LessThanOrEqual;
            pos_ += 2;
        } else if (s_.compare(pos_, 2, ">=") == 0) {
            p.relation = LayoutRelation::GreaterThanOrEqual;
            pos_ += 2;
        }
        skipSpaces();
        if (auto v = number()) {
            p.constant = *v;
        } else {
            std::string n = name();
            // Metrics are searched before views, so a key present in both maps is taken as the
            // number.
            if (auto m = metrics_.find(n); m != metrics_.end()) {
                p.constant = m->second;
            } else {
                p.view = viewNamed(n);
            }
        }
        skipSpaces();
        if (peek() == '@') {
            ++pos_;
            p.priority = static_cast<LayoutPriority>(metricOrNumber());
        }
        return p;
    }
    std::vector<Predicate> predicateList() {
        expect('(');
        std::vector<Predicate> list{predicate()};
        skipSpaces();
        while (peek() == ',') {
            ++pos_;
            list.push_back(predicate());
            skipSpaces();
        }
        expect(')');
        return list;
    }
    // After a view or "|": nothing (abutting), "-" (standard), or "-predicates-". An empty constant in a
    // predicate stands for the standard spacing.
    std::vector<Predicate> connection(bool fromSuperview) {
        (void)fromSuperview;
        skipSpaces();
        if (peek() != '-') {
            return {Predicate{LayoutRelation::Equal, 0.0, nullptr, kLayoutPriorityRequired}};
        }
        ++pos_;
        skipSpaces();
        // The short form: the predicate has no constant, so spacing() uses the standard distance
        // that parse() passes for this place.
        if (peek() == '[' || peek() == '|') {
            return {Predicate{}};
        }
        std::vector<Predicate> list;
        if (peek() == '(') {
            list = predicateList();
        } else {
            Predicate p;
            p.constant = metricOrNumber();
            list.push_back(p);
        }
        // An explicit distance needs its closing dash; "[a]-10[b]" fails here.
        expect('-');
        for (const Predicate& p : list) {
            // predicate() also serves sizes and so accepts view names, but a distance cannot be
            // tied to a view.
            if (p.view) {
                fail();
            }
        }
        return list;
    }
    // item1.a1 (relation) item2.a2 + space.
    static LayoutConstraintRef spacing(const std::shared_ptr<View>& item1, LayoutAttribute a1, LayoutRelation r,
                                       LayoutItem item2, LayoutAttribute a2, const Predicate& p, double standard) {
        auto c =
            LayoutConstraint::constraintWithItem(item1, a1, r, std::move(item2), a2, 1, p.constant.value_or(standard));
        c->setPriority(p.priority);
        return c;
    }
    static void align(std::uint32_t options, const std::vector<std::shared_ptr<View>>& row, bool vertical,
                      std::vector<LayoutConstraintRef>& out) {
        // Bit n stands for the attribute whose value is n, so the cast holds only while the option
        // flags and LayoutAttribute share their numbering.
        for (int bit = 1; bit <= 12; ++bit) {
            if (!(options & (1u << bit))) {
                continue;
            }
            auto attribute = static_cast<LayoutAttribute>(bit);
            bool horizontalAttribute = attribute == LayoutAttribute::Left || attribute == LayoutAttribute::Right ||
                                       attribute == LayoutAttribute::Leading ||
                                       attribute == LayoutAttribute::Trailing || attribute == LayoutAttribute::CenterX;
            // Views can share only an attribute that lies across their direction: a column may
            // share leading edges, a row may share tops. The test runs before the pairs are
            // formed, so a format with a single view is refused too.
            if (horizontalAttribute != vertical) {
                throw fnd::Exception(fnd::kInvalidArgumentException,
                                     "Unable to parse constraint format: options align across the layout direction");
            }
            // Neighbours are chained, so a, b, c give a = b and b = c; a single view gives
            // nothing.
            for (std::size_t i = 1; i < row.size(); ++i) {
                out.push_back(LayoutConstraint::constraintWithItem(row[i - 1], attribute, LayoutRelation::Equal, row[i],
                                                                   attribute, 1, 0));
            }
        }
    }

    const std::string& s_;
    const std::map<std::string, double>& metrics_;
    const std::map<std::string, std::shared_ptr<View>>& views_;
    std::size_t pos_ = 0;
};

} // namespace

std::vector<LayoutConstraintRef>
constraintsWithVisualFormat(const std::string& format, std::uint32_t options,
                            const std::map<std::string, double>& metrics,
                            const std::map<std::string, std::shared_ptr<View>>& views) {
    return Parser(format, metrics, views).parse(options);
}

} // namespace ui
