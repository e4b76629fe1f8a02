#include "UI/CassowarySolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

// How the solver works. Every constraint becomes one linear equation over columns of a tableau: the user's
// variables (free in sign) plus columns of its own that are never negative. An inequality gets a slack column, an
// optional constraint gets error columns that measure how far it is from holding, and a required equality gets a
// pin, a column fixed at zero that only marks which equation belongs to the constraint. The tableau keeps the
// equations in solved form: each row expresses one basic column as a constant plus a combination of the other
// (parametric) columns, which all sit at zero, so every basic column's value is its row's constant. User columns are
// made basic whenever they can be, so the non-negative rows never mention a user column.
//
// The objective is the sum of the error columns, each weighed by its constraint's strength. Its coefficients are
// vectors with one entry per strength, compared strongest first, so no weaker error ever buys down a stronger one.
// Adding a constraint solves its equation for a suitable column (or, when none is suitable, finds a feasible point
// by minimising an artificial column first) and then runs the simplex method on the objective. Removing one moves its
// marker column into the basis and drops that row. Moving an edit variable shifts constants, which can make rows
// negative; the dual simplex method repairs them while the objective stays optimal.

namespace ui::cassowary {

namespace {

constexpr double kTolerance = 1.0e-8;

bool negligible(double v) {
    return std::fabs(v) < kTolerance;
}

// The level at which the artificial column of a constraint being added is minimised: above every real strength.
constexpr double kFeasibilityLevel = std::numeric_limits<double>::infinity();

enum class ColumnKind : std::uint8_t { User, Slack, Error, Pin, Artificial };

struct Column {
    std::uint64_t id = 0;
    ColumnKind kind = ColumnKind::User;

    bool operator<(const Column& o) const { return id < o.id; }
    bool operator==(const Column& o) const { return id == o.id; }
    // Every column but a user variable's is kept at zero or above.
    bool isNonNegative() const { return kind != ColumnKind::User; }
    // Pins stay at zero and the artificial column only ever leaves, so the simplex steps bring in only these.
    bool mayEnter() const { return kind == ColumnKind::Slack || kind == ColumnKind::Error; }
};

// constant + Σ coefficient · column, with no coefficient that rounds to zero.
struct LinearForm {
    double constant = 0.0;
    std::map<Column, double> coefficients;

    double coefficientOf(const Column& c) const {
        auto it = coefficients.find(c);
        return it == coefficients.end() ? 0.0 : it->second;
    }
    void addTerm(const Column& c, double coefficient) {
        auto [it, inserted] = coefficients.try_emplace(c, 0.0);
        it->second += coefficient;
        if (negligible(it->second)) {
            coefficients.erase(it);
        }
    }
    void addMultiple(const LinearForm& other, double factor) {
        constant += other.constant * factor;
        for (const auto& [c, coefficient] : other.coefficients) {
            addTerm(c, coefficient * factor);
        }
    }
    void scale(double factor) {
        constant *= factor;
        for (auto& entry : coefficients) {
            entry.second *= factor;
        }
    }
    // Reads the form as the equation 0 = form and rewrites it as `c` = result; `c` must occur in the form.
    void isolate(const Column& c) {
        auto it = coefficients.find(c);
        const double coefficient = it->second;
        coefficients.erase(it);
        scale(-1.0 / coefficient);
    }
    // Replaces `c` by the form it equals.
    void substitute(const Column& c, const LinearForm& definition) {
        auto it = coefficients.find(c);
        if (it == coefficients.end()) {
            return;
        }
        const double coefficient = it->second;
        coefficients.erase(it);
        addMultiple(definition, coefficient);
    }
};

// A cost with one amount per strength, ordered strongest first. Two costs compare by their strongest differing
// amount; amounts that round to zero are not kept.
class LevelCost {
public:
    void add(double strength, double amount) {
        auto it = std::lower_bound(levels_.begin(), levels_.end(), strength,
                                   [](const std::pair<double, double>& level, double s) { return level.first > s; });
        if (it != levels_.end() && it->first == strength) {
            it->second += amount;
            if (negligible(it->second)) {
                levels_.erase(it);
            }
        } else if (!negligible(amount)) {
            levels_.insert(it, {strength, amount});
        }
    }
    void addMultiple(const LevelCost& other, double factor) {
        for (const auto& [strength, amount] : other.levels_) {
            add(strength, amount * factor);
        }
    }
    void removeLevel(double strength) {
        std::erase_if(levels_, [strength](const std::pair<double, double>& level) { return level.first == strength; });
    }
    bool isZero() const { return levels_.empty(); }
    bool isNegative() const { return !levels_.empty() && levels_.front().second < 0; }

    // True when a·fa is smaller than b·fb.
    static bool lessScaled(const LevelCost& a, double fa, const LevelCost& b, double fb) {
        auto ia = a.levels_.begin(), ib = b.levels_.begin();
        while (ia != a.levels_.end() || ib != b.levels_.end()) {
            double difference;
            if (ib == b.levels_.end() || (ia != a.levels_.end() && ia->first > ib->first)) {
                difference = (ia++)->second * fa;
            } else if (ia == a.levels_.end() || ib->first > ia->first) {
                difference = -(ib++)->second * fb;
            } else {
                difference = (ia++)->second * fa - (ib++)->second * fb;
            }
            if (!negligible(difference)) {
                return difference < 0;
            }
        }
        return false;
    }

private:
    std::vector<std::pair<double, double>> levels_;
};

// The objective in terms of the parametric columns; its constant part is never needed.
struct Objective {
    std::map<Column, LevelCost> costs;

    void addCost(const Column& c, const LevelCost& cost, double factor) {
        auto [it, inserted] = costs.try_emplace(c);
        it->second.addMultiple(cost, factor);
        if (it->second.isZero()) {
            costs.erase(it);
        }
    }
    void addForm(const LinearForm& form, const LevelCost& cost, double factor = 1.0) {
        for (const auto& [c, coefficient] : form.coefficients) {
            addCost(c, cost, coefficient * factor);
        }
    }
    void substitute(const Column& c, const LinearForm& definition) {
        auto it = costs.find(c);
        if (it == costs.end()) {
            return;
        }
        const LevelCost cost = std::move(it->second);
        costs.erase(it);
        addForm(definition, cost);
    }
};

LevelCost costAt(double strength) {
    LevelCost cost;
    cost.add(strength, 1.0);
    return cost;
}

// What the tableau holds for one constraint. Removing the constraint removes its marker's equation; the second
// column (the other error of an optional constraint) is dropped with it.
struct ConstraintColumns {
    Column marker;
    std::optional<Column> second;
    std::vector<Column> weighed; // error columns that carry the constraint's strength in the objective
    std::vector<Variable> variables;
};

struct UserColumn {
    Column column;
    std::size_t uses = 0;
};

struct Edit {
    Constraint constraint;
    double value = 0.0;
};

} // namespace

Expression& Expression::add(const Expression& e, double factor) {
    for (const Term& t : e.terms) {
        terms.push_back({t.variable, t.coefficient * factor});
    }
    constant += e.constant * factor;
    return *this;
}

double Expression::value() const {
    double sum = constant;
    for (const Term& t : terms) {
        sum += t.coefficient * t.variable.value();
    }
    return sum;
}

namespace {

// lhs − rhs with the terms of each variable summed, variables in the order they first appear.
Expression difference(const Expression& lhs, const Expression& rhs) {
    Expression all(lhs);
    all.add(rhs, -1.0);
    Expression combined(all.constant);
    std::map<Variable, std::size_t> position;
    for (const Term& t : all.terms) {
        auto [it, inserted] = position.try_emplace(t.variable, combined.terms.size());
        if (inserted) {
            combined.terms.push_back(t);
        } else {
            combined.terms[it->second].coefficient += t.coefficient;
        }
    }
    return combined;
}

} // namespace

Constraint::Constraint(const Expression& lhs, Relation relation, const Expression& rhs, double strength)
    : data_(std::make_shared<Data>(Data{difference(lhs, rhs), relation, std::min(strength, kRequired)})) {}

struct Solver::Impl {
    std::map<Column, LinearForm> rows;
    Objective objective;
    std::map<Constraint, ConstraintColumns> constraints;
    std::map<Variable, UserColumn> variables;
    std::map<Variable, Edit> edits;
    std::uint64_t lastId = 0;

    Column newColumn(ColumnKind kind) { return Column{++lastId, kind}; }

    Column useVariable(const Variable& v) {
        auto [it, inserted] = variables.try_emplace(v);
        if (inserted) {
            it->second.column = newColumn(ColumnKind::User);
        }
        ++it->second.uses;
        return it->second.column;
    }

    void releaseVariables(const std::vector<Variable>& list) {
        for (const Variable& v : list) {
            auto it = variables.find(v);
            if (--it->second.uses == 0) {
                // No remaining equation mentions the variable, so a row of its own defines nothing else.
                rows.erase(it->second.column);
                variables.erase(it);
            }
        }
    }

    double valueOf(const Column& c) const {
        auto it = rows.find(c);
        return it == rows.end() ? 0.0 : it->second.constant;
    }

    // Makes `subject` basic by solving the equation 0 = form for it, and rewrites every row and the objective.
    void enterBasis(LinearForm form, const Column& subject) {
        form.isolate(subject);
        for (auto& entry : rows) {
            entry.second.substitute(subject, form);
        }
        objective.substitute(subject, form);
        rows[subject] = std::move(form);
    }

    // Swaps a parametric column into the basis in place of a basic one.
    void pivot(const Column& entering, const Column& leaving) {
        auto it = rows.find(leaving);
        LinearForm form = std::move(it->second);
        rows.erase(it);
        form.addTerm(leaving, -1.0);
        enterBasis(std::move(form), entering);
    }

    // Primal simplex: while some column would lower the objective, bring it in against the non-negative row that
    // blocks it first. Taking the lowest-numbered column on both sides keeps degenerate steps from cycling.
    void optimize() {
        for (;;) {
            const Column* entering = nullptr;
            for (const auto& [c, cost] : objective.costs) {
                if (c.mayEnter() && cost.isNegative()) {
                    entering = &c;
                    break;
                }
            }
            if (entering == nullptr) {
                return;
            }
            const Column enteringColumn = *entering;
            std::optional<Column> leaving;
            double bestRatio = 0.0;
            for (const auto& [basic, form] : rows) {
                const double a = form.coefficientOf(enteringColumn);
                if (!basic.isNonNegative() || a >= 0.0) {
                    continue;
                }
                const double ratio = -form.constant / a;
                if (!leaving || ratio < bestRatio - kTolerance) {
                    leaving = basic;
                    bestRatio = ratio;
                }
            }
            if (!leaving) {
                // Errors are never negative, so the objective is bounded below; this means the tableau is broken.
                throw std::logic_error("layout solver: objective unbounded");
            }
            pivot(enteringColumn, *leaving);
        }
    }

    // Dual simplex: while a non-negative basic column has a negative value, pivot it out for the column whose cost
    // grows least per unit of repair, which keeps the objective optimal.
    void restoreFeasibility() {
        for (;;) {
            std::optional<Column> leaving;
            for (const auto& [basic, form] : rows) {
                if (basic.isNonNegative() && form.constant < -kTolerance) {
                    leaving = basic;
                    break;
                }
            }
            if (!leaving) {
                return;
            }
            static const LevelCost kNoCost;
            std::optional<Column> entering;
            const LevelCost* bestCost = nullptr;
            double bestCoefficient = 0.0;
            for (const auto& [c, a] : rows.at(*leaving).coefficients) {
                if (a <= 0.0 || !c.mayEnter()) {
                    continue;
                }
                auto cost = objective.costs.find(c);
                const LevelCost& candidate = cost == objective.costs.end() ? kNoCost : cost->second;
                if (!entering || LevelCost::lessScaled(candidate, 1.0 / a, *bestCost, 1.0 / bestCoefficient)) {
                    entering = c;
                    bestCost = &candidate;
                    bestCoefficient = a;
                }
            }
            if (!entering) {
                throw std::logic_error("layout solver: an optional constraint cannot be repaired");
            }
            pivot(*entering, *leaving);
        }
    }

    // The column to solve a new constraint's equation 0 = form for, if one keeps the tableau feasible at once.
    std::optional<Column> directSubject(const LinearForm& form, const ConstraintColumns& own) const {
        for (const auto& [c, coefficient] : form.coefficients) {
            if (c.kind == ColumnKind::User) {
                return c;
            }
        }
        // The constraint's own slack and error columns occur in no other row, so solving for one changes nothing
        // else; it qualifies when the value it gets, −constant / coefficient, is not negative.
        for (const std::optional<Column>& candidate : {std::optional<Column>(own.marker), own.second}) {
            if (!candidate || !candidate->mayEnter()) {
                continue;
            }
            const double coefficient = form.coefficientOf(*candidate);
            if (coefficient != 0.0 && (negligible(form.constant) || (form.constant < 0.0) == (coefficient > 0.0))) {
                return *candidate;
            }
        }
        // Only pins and nothing to make up: the equation repeats what the tableau already says. Its pin becomes a
        // basic column fixed at zero.
        const bool onlyPins = std::all_of(form.coefficients.begin(), form.coefficients.end(),
                                          [](const auto& entry) { return entry.first.kind == ColumnKind::Pin; });
        if (onlyPins && negligible(form.constant)) {
            return own.marker;
        }
        return std::nullopt;
    }

    // Adds the equation 0 = form through an artificial column that is driven to zero at a level above every
    // strength. Returns false, with the tableau holding what it held before, when it cannot reach zero.
    bool addThroughArtificialColumn(LinearForm form) {
        if (form.constant < 0.0) {
            form.scale(-1.0);
        }
        const Column artificial = newColumn(ColumnKind::Artificial);
        objective.addForm(form, costAt(kFeasibilityLevel));
        rows[artificial] = std::move(form);
        optimize();

        auto it = rows.find(artificial);
        const bool reachedZero = it == rows.end() || negligible(it->second.constant);
        if (it != rows.end()) {
            LinearForm remaining = std::move(it->second);
            rows.erase(it);
            if (reachedZero && !remaining.coefficients.empty()) {
                // Still basic, at zero: the equation is kept by solving it for another of its columns, a pin only
                // when nothing else is left.
                Column subject = remaining.coefficients.begin()->first;
                for (const auto& [c, coefficient] : remaining.coefficients) {
                    if (c.kind != ColumnKind::Pin) {
                        subject = c;
                        break;
                    }
                }
                remaining.addTerm(artificial, -1.0);
                enterBasis(std::move(remaining), subject);
            }
        }
        // The artificial column is now parametric at zero, or gone; either way it leaves the tableau.
        for (auto& entry : rows) {
            entry.second.coefficients.erase(artificial);
        }
        objective.costs.erase(artificial);
        for (auto cost = objective.costs.begin(); cost != objective.costs.end();) {
            cost->second.removeLevel(kFeasibilityLevel);
            cost = cost->second.isZero() ? objective.costs.erase(cost) : std::next(cost);
        }
        return reachedZero;
    }

    void add(const Constraint& constraint) {
        if (constraints.count(constraint)) {
            throw SolverMisuse("layout solver: constraint added twice");
        }
        ConstraintColumns own;
        LinearForm form;
        form.constant = constraint.expression().constant;
        for (const Term& t : constraint.expression().terms) {
            const Column c = useVariable(t.variable);
            own.variables.push_back(t.variable);
            auto basic = rows.find(c);
            if (basic != rows.end()) {
                form.addMultiple(basic->second, t.coefficient);
            } else {
                form.addTerm(c, t.coefficient);
            }
        }
        // From here on the form reads "form ≥ 0" or "form = 0".
        if (constraint.relation() == Relation::LessThanOrEqual) {
            form.scale(-1.0);
        }
        const double strength = constraint.strength();
        const bool required = constraint.isRequired();
        if (constraint.relation() != Relation::Equal) {
            // form = slack, or form = slack − error when optional.
            own.marker = newColumn(ColumnKind::Slack);
            form.addTerm(own.marker, -1.0);
            if (!required) {
                own.second = newColumn(ColumnKind::Error);
                form.addTerm(*own.second, 1.0);
                own.weighed.push_back(*own.second);
            }
        } else if (required) {
            own.marker = newColumn(ColumnKind::Pin);
            form.addTerm(own.marker, 1.0);
        } else {
            // form = above − below; the marker is "above", which suggestValue() relies on.
            own.marker = newColumn(ColumnKind::Error);
            own.second = newColumn(ColumnKind::Error);
            form.addTerm(own.marker, -1.0);
            form.addTerm(*own.second, 1.0);
            own.weighed = {own.marker, *own.second};
        }
        if (strength <= 0.0) {
            own.weighed.clear();
        }
        for (const Column& error : own.weighed) {
            objective.addCost(error, costAt(strength), 1.0);
        }

        if (std::optional<Column> subject = directSubject(form, own)) {
            enterBasis(std::move(form), *subject);
        } else if (!addThroughArtificialColumn(std::move(form))) {
            // The conflicting equation went with the artificial row; what the simplex steps moved is put back at
            // the optimum of the constraints that remain.
            releaseVariables(own.variables);
            optimize();
            throw UnsatisfiableConstraint();
        }
        optimize();
        constraints.emplace(constraint, std::move(own));
    }

    // The row through which a parametric marker enters the basis before its row is dropped. A pin row comes first
    // (other pins stay pinned that way), then the non-negative row the marker's growth empties first, then the one
    // its decrease empties first, and a user variable's row last: each choice keeps every other row feasible.
    std::optional<Column> rowToFreeMarker(const Column& marker) const {
        std::optional<Column> pinRow, growing, shrinking, userRow;
        double growingRatio = 0.0, shrinkingRatio = 0.0;
        for (const auto& [basic, form] : rows) {
            const double a = form.coefficientOf(marker);
            if (a == 0.0) {
                continue;
            }
            if (basic.kind == ColumnKind::Pin) {
                if (!pinRow) {
                    pinRow = basic;
                }
            } else if (!basic.isNonNegative()) {
                if (!userRow) {
                    userRow = basic;
                }
            } else if (a < 0.0) {
                const double ratio = -form.constant / a;
                if (!growing || ratio < growingRatio - kTolerance) {
                    growing = basic;
                    growingRatio = ratio;
                }
            } else {
                const double ratio = form.constant / a;
                if (!shrinking || ratio < shrinkingRatio - kTolerance) {
                    shrinking = basic;
                    shrinkingRatio = ratio;
                }
            }
        }
        return pinRow ? pinRow : growing ? growing : shrinking ? shrinking : userRow;
    }

    // Drops a column that is at zero and no longer tied to any equation: its row when basic, else its coefficients.
    void dropColumn(const Column& c) {
        if (rows.erase(c) == 0) {
            for (auto& entry : rows) {
                entry.second.coefficients.erase(c);
            }
        }
        objective.costs.erase(c);
    }

    void remove(const Constraint& constraint) {
        auto it = constraints.find(constraint);
        if (it == constraints.end()) {
            throw SolverMisuse("layout solver: constraint not in the solver");
        }
        const ConstraintColumns own = std::move(it->second);
        constraints.erase(it);

        for (const Column& error : own.weighed) {
            auto basic = rows.find(error);
            if (basic != rows.end()) {
                objective.addForm(basic->second, costAt(constraint.strength()), -1.0);
            } else {
                objective.addCost(error, costAt(constraint.strength()), -1.0);
            }
        }
        if (!rows.count(own.marker)) {
            if (std::optional<Column> row = rowToFreeMarker(own.marker)) {
                pivot(own.marker, *row);
            }
        }
        // With its marker free, the equation says nothing any more, and the second column can be fixed at zero.
        dropColumn(own.marker);
        if (own.second) {
            dropColumn(*own.second);
        }
        releaseVariables(own.variables);
        optimize();
    }

    void suggest(const Variable& variable, double value) {
        auto it = edits.find(variable);
        if (it == edits.end()) {
            throw SolverMisuse("layout solver: suggested value for a variable that is not an edit variable");
        }
        const double delta = value - it->second.value;
        it->second.value = value;
        // The edit reads variable − value = above − below. Moving the value by delta is the same as replacing
        // "above" with "above + delta" in every row: a shift of constants, after which the dual simplex repairs any
        // row that turned negative.
        const Column above = constraints.at(it->second.constraint).marker;
        for (auto& [basic, form] : rows) {
            if (basic == above) {
                form.constant -= delta;
            } else {
                form.constant += form.coefficientOf(above) * delta;
            }
        }
        restoreFeasibility();
    }
};

Solver::Solver() : impl_(std::make_unique<Impl>()) {}

Solver::~Solver() = default;

void Solver::addConstraint(const Constraint& constraint) {
    impl_->add(constraint);
}

void Solver::removeConstraint(const Constraint& constraint) {
    impl_->remove(constraint);
}

bool Solver::hasConstraint(const Constraint& constraint) const {
    return impl_->constraints.count(constraint) != 0;
}

void Solver::addEditVariable(const Variable& variable, double strength) {
    if (impl_->edits.count(variable)) {
        throw SolverMisuse("layout solver: variable is already an edit variable");
    }
    if (strength >= kRequired) {
        throw SolverMisuse("layout solver: an edit variable cannot be required");
    }
    auto known = impl_->variables.find(variable);
    const double start = known == impl_->variables.end() ? 0.0 : impl_->valueOf(known->second.column);
    Constraint hold(Expression(variable), Relation::Equal, Expression(start), strength);
    impl_->add(hold);
    impl_->edits.emplace(variable, Edit{hold, start});
}

void Solver::removeEditVariable(const Variable& variable) {
    auto it = impl_->edits.find(variable);
    if (it == impl_->edits.end()) {
        throw SolverMisuse("layout solver: not an edit variable");
    }
    const Constraint hold = it->second.constraint;
    impl_->edits.erase(it);
    impl_->remove(hold);
}

bool Solver::hasEditVariable(const Variable& variable) const {
    return impl_->edits.count(variable) != 0;
}

void Solver::suggestValue(const Variable& variable, double value) {
    impl_->suggest(variable, value);
}

void Solver::updateVariables() {
    for (const auto& [variable, user] : impl_->variables) {
        const double value = impl_->valueOf(user.column);
        Variable handle = variable;
        handle.setValue(value == 0.0 ? 0.0 : value); // no negative zero
    }
}

void Solver::reset() {
    impl_ = std::make_unique<Impl>();
}

} // namespace ui::cassowary
