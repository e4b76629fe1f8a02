#include "UI/CassowarySolver.h"

#include <cmath>
#include <limits>

namespace ui::cassowary {

namespace {

bool nearZero(double v) {
    return std::fabs(v) < 1.0e-8;
}

struct Symbol {
    enum Type { Invalid, External, Slack, Error, Dummy };
    std::uint64_t id = 0;
    Type type = Invalid;
    bool operator<(const Symbol& o) const { return id < o.id; }
    bool operator==(const Symbol& o) const { return id == o.id; }
};

// One row of the tableau: basic symbol = constant + sum of cells.
struct Row {
    std::map<Symbol, double> cells;
    double constant = 0;

    explicit Row(double c = 0) : constant(c) {}
    double add(double v) { return constant += v; }
    void insert(const Symbol& s, double coefficient = 1.0) {
        double& c = cells[s];
        c += coefficient;
        if (nearZero(c)) {
            cells.erase(s);
        }
    }
    void insert(const Row& other, double coefficient = 1.0) {
        constant += other.constant * coefficient;
        for (const auto& [s, c] : other.cells) {
            insert(s, c * coefficient);
        }
    }
    void remove(const Symbol& s) { cells.erase(s); }
    void reverseSign() {
        constant = -constant;
        for (auto& cell : cells) {
            cell.second = -cell.second;
        }
    }
    // Makes `s` the basic symbol of the row.
    void solveFor(const Symbol& s) {
        double coefficient = -1.0 / cells[s];
        cells.erase(s);
        constant *= coefficient;
        for (auto& cell : cells) {
            cell.second *= coefficient;
        }
    }
    void solveFor(const Symbol& lhs, const Symbol& rhs) {
        insert(lhs, -1.0);
        solveFor(rhs);
    }
    double coefficientFor(const Symbol& s) const {
        auto it = cells.find(s);
        return it == cells.end() ? 0.0 : it->second;
    }
    void substitute(const Symbol& s, const Row& row) {
        auto it = cells.find(s);
        if (it != cells.end()) {
            double c = it->second;
            cells.erase(it);
            insert(row, c);
        }
    }
};

struct Tag {
    Symbol marker, other;
};

struct EditInfo {
    Tag tag;
    Constraint constraint;
    double constant = 0;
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
    double v = constant;
    for (const Term& t : terms) {
        v += t.coefficient * t.variable.value();
    }
    return v;
}

// Sums the coefficients of repeated variables so that each appears once.
static Expression reduced(const Expression& e) {
    std::map<Variable, double> sums;
    std::vector<Variable> order;
    for (const Term& t : e.terms) {
        if (!sums.count(t.variable)) {
            order.push_back(t.variable);
        }
        sums[t.variable] += t.coefficient;
    }
    Expression r(e.constant);
    for (const Variable& v : order) {
        r.terms.push_back({v, sums[v]});
    }
    return r;
}

Constraint::Constraint(Reduced, const Expression& expression, Relation relation, double strength)
    : data_(std::make_shared<Data>(Data{reduced(expression), relation, std::min(strength, kRequired)})) {}

Constraint::Constraint(const Expression& lhs, Relation relation, const Expression& rhs, double strength)
    : Constraint(Reduced{}, Expression(lhs).add(rhs, -1.0), relation, strength) {}

struct Solver::Impl {
    std::map<Constraint, Tag> constraints;
    std::map<Symbol, std::unique_ptr<Row>> rows;
    std::map<Variable, Symbol> vars;
    std::map<Variable, EditInfo> edits;
    std::vector<Symbol> infeasible;
    Row objective;
    std::unique_ptr<Row> artificial;
    std::uint64_t nextId = 1;

    Symbol make(Symbol::Type type) { return Symbol{nextId++, type}; }

    Symbol varSymbol(const Variable& v) {
        auto it = vars.find(v);
        if (it != vars.end()) {
            return it->second;
        }
        Symbol s = make(Symbol::External);
        vars.emplace(v, s);
        return s;
    }

    std::unique_ptr<Row> createRow(const Constraint& c, Tag& tag) {
        const Expression& e = c.expression();
        auto row = std::make_unique<Row>(e.constant);
        for (const Term& t : e.terms) {
            if (nearZero(t.coefficient)) {
                continue;
            }
            Symbol s = varSymbol(t.variable);
            auto it = rows.find(s);
            if (it != rows.end()) {
                row->insert(*it->second, t.coefficient);
            } else {
                row->insert(s, t.coefficient);
            }
        }
        switch (c.relation()) {
        case Relation::LessThanOrEqual:
        case Relation::GreaterThanOrEqual: {
            double coefficient = c.relation() == Relation::LessThanOrEqual ? 1.0 : -1.0;
            Symbol slack = make(Symbol::Slack);
            tag.marker = slack;
            row->insert(slack, coefficient);
            if (!c.isRequired()) {
                Symbol error = make(Symbol::Error);
                tag.other = error;
                row->insert(error, -coefficient);
                objective.insert(error, c.strength());
            }
            break;
        }
        case Relation::Equal:
            if (!c.isRequired()) {
                Symbol plus = make(Symbol::Error), minus = make(Symbol::Error);
                tag.marker = plus;
                tag.other = minus;
                row->insert(plus, -1.0);
                row->insert(minus, 1.0);
                objective.insert(plus, c.strength());
                objective.insert(minus, c.strength());
            } else {
                Symbol dummy = make(Symbol::Dummy);
                tag.marker = dummy;
                row->insert(dummy);
            }
            break;
        }
        if (row->constant < 0.0) {
            row->reverseSign();
        }
        return row;
    }

    static Symbol chooseSubject(const Row& row, const Tag& tag) {
        for (const auto& [s, c] : row.cells) {
            if (s.type == Symbol::External) {
                return s;
            }
        }
        for (const Symbol& s : {tag.marker, tag.other}) {
            if ((s.type == Symbol::Slack || s.type == Symbol::Error) && row.coefficientFor(s) < 0.0) {
                return s;
            }
        }
        return {};
    }

    static bool allDummies(const Row& row) {
        for (const auto& cell : row.cells) {
            if (cell.first.type != Symbol::Dummy) {
                return false;
            }
        }
        return true;
    }

    static Symbol anyPivotableSymbol(const Row& row) {
        for (const auto& cell : row.cells) {
            if (cell.first.type == Symbol::Slack || cell.first.type == Symbol::Error) {
                return cell.first;
            }
        }
        return {};
    }

    void substitute(const Symbol& s, const Row& row) {
        for (auto& [basic, r] : rows) {
            r->substitute(s, row);
            if (basic.type != Symbol::External && r->constant < 0.0) {
                infeasible.push_back(basic);
            }
        }
        objective.substitute(s, row);
        if (artificial) {
            artificial->substitute(s, row);
        }
    }

    // Pivots until no symbol of the objective can lower it further.
    void optimize(const Row& obj) {
        while (true) {
            Symbol entering;
            for (const auto& [s, c] : obj.cells) {
                if (s.type != Symbol::Dummy && c < 0.0) {
                    entering = s;
                    break;
                }
            }
            if (entering.type == Symbol::Invalid) {
                return;
            }
            auto leaving = rows.end();
            double ratio = std::numeric_limits<double>::max();
            for (auto it = rows.begin(); it != rows.end(); ++it) {
                if (it->first.type == Symbol::External) {
                    continue;
                }
                double c = it->second->coefficientFor(entering);
                if (c < 0.0) {
                    double r = -it->second->constant / c;
                    if (r < ratio) {
                        ratio = r;
                        leaving = it;
                    }
                }
            }
            if (leaving == rows.end()) {
                throw SolverMisuse("the objective is unbounded");
            }
            Symbol leavingSymbol = leaving->first;
            std::unique_ptr<Row> row = std::move(leaving->second);
            rows.erase(leaving);
            row->solveFor(leavingSymbol, entering);
            substitute(entering, *row);
            rows[entering] = std::move(row);
        }
    }

    // Restores feasibility after edit values moved, keeping optimality.
    void dualOptimize() {
        while (!infeasible.empty()) {
            Symbol leaving = infeasible.back();
            infeasible.pop_back();
            auto it = rows.find(leaving);
            if (it == rows.end() || nearZero(it->second->constant) || it->second->constant >= 0.0) {
                continue;
            }
            Symbol entering;
            double ratio = std::numeric_limits<double>::max();
            for (const auto& [s, c] : it->second->cells) {
                if (c > 0.0 && s.type != Symbol::Dummy) {
                    double r = objective.coefficientFor(s) / c;
                    if (r < ratio) {
                        ratio = r;
                        entering = s;
                    }
                }
            }
            if (entering.type == Symbol::Invalid) {
                throw SolverMisuse("dual optimisation failed");
            }
            std::unique_ptr<Row> row = std::move(it->second);
            rows.erase(it);
            row->solveFor(leaving, entering);
            substitute(entering, *row);
            rows[entering] = std::move(row);
        }
    }

    bool addWithArtificialVariable(const Row& row) {
        Symbol art = make(Symbol::Slack);
        rows[art] = std::make_unique<Row>(row);
        artificial = std::make_unique<Row>(row);
        optimize(*artificial);
        bool success = nearZero(artificial->constant);
        artificial.reset();
        auto it = rows.find(art);
        if (it != rows.end()) {
            std::unique_ptr<Row> r = std::move(it->second);
            rows.erase(it);
            if (r->cells.empty()) {
                return success;
            }
            Symbol entering = anyPivotableSymbol(*r);
            if (entering.type == Symbol::Invalid) {
                return false;
            }
            r->solveFor(art, entering);
            substitute(entering, *r);
            rows[entering] = std::move(r);
        }
        for (auto& entry : rows) {
            entry.second->remove(art);
        }
        objective.remove(art);
        return success;
    }

    void removeMarkerEffects(const Symbol& marker, double strength) {
        auto it = rows.find(marker);
        if (it != rows.end()) {
            objective.insert(*it->second, -strength);
        } else {
            objective.insert(marker, -strength);
        }
    }

    void removeConstraintEffects(const Constraint& c, const Tag& tag) {
        if (tag.marker.type == Symbol::Error) {
            removeMarkerEffects(tag.marker, c.strength());
        }
        if (tag.other.type == Symbol::Error) {
            removeMarkerEffects(tag.other, c.strength());
        }
    }

    std::map<Symbol, std::unique_ptr<Row>>::iterator markerLeavingRow(const Symbol& marker) {
        double r1 = std::numeric_limits<double>::max(), r2 = r1;
        auto first = rows.end(), second = rows.end(), third = rows.end();
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            double c = it->second->coefficientFor(marker);
            if (c == 0.0) {
                continue;
            }
            if (it->first.type == Symbol::External) {
                third = it;
            } else if (c < 0.0) {
                double r = -it->second->constant / c;
                if (r < r1) {
                    r1 = r;
                    first = it;
                }
            } else {
                double r = it->second->constant / c;
                if (r < r2) {
                    r2 = r;
                    second = it;
                }
            }
        }
        return first != rows.end() ? first : second != rows.end() ? second : third;
    }

    void add(const Constraint& c) {
        if (constraints.count(c)) {
            throw SolverMisuse("constraint added twice");
        }
        Tag tag;
        std::unique_ptr<Row> row = createRow(c, tag);
        Symbol subject = chooseSubject(*row, tag);
        if (subject.type == Symbol::Invalid && allDummies(*row)) {
            if (!nearZero(row->constant)) {
                throw UnsatisfiableConstraint();
            }
            subject = tag.marker;
        }
        if (subject.type == Symbol::Invalid) {
            // The trial pivots of a failed addition must not stay: keep the tableau to put back.
            std::map<Symbol, std::unique_ptr<Row>> savedRows;
            for (const auto& [s, r] : rows) {
                savedRows.emplace(s, std::make_unique<Row>(*r));
            }
            Row savedObjective = objective;
            if (!addWithArtificialVariable(*row)) {
                rows = std::move(savedRows);
                objective = std::move(savedObjective);
                infeasible.clear();
                throw UnsatisfiableConstraint();
            }
        } else {
            row->solveFor(subject);
            substitute(subject, *row);
            rows[subject] = std::move(row);
        }
        constraints[c] = tag;
        optimize(objective);
    }

    void remove(const Constraint& c) {
        auto it = constraints.find(c);
        if (it == constraints.end()) {
            throw SolverMisuse("unknown constraint");
        }
        Tag tag = it->second;
        constraints.erase(it);
        removeConstraintEffects(c, tag);
        auto rowIt = rows.find(tag.marker);
        if (rowIt != rows.end()) {
            rows.erase(rowIt);
        } else {
            rowIt = markerLeavingRow(tag.marker);
            if (rowIt == rows.end()) {
                throw SolverMisuse("failed to find a leaving row");
            }
            Symbol leaving = rowIt->first;
            std::unique_ptr<Row> row = std::move(rowIt->second);
            rows.erase(rowIt);
            row->solveFor(leaving, tag.marker);
            substitute(tag.marker, *row);
        }
        optimize(objective);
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
        throw SolverMisuse("edit variable added twice");
    }
    if (strength >= kRequired) {
        throw SolverMisuse("an edit variable cannot be required");
    }
    Constraint c(Expression(variable), Relation::Equal, Expression(0.0), strength);
    impl_->add(c);
    impl_->edits[variable] = EditInfo{impl_->constraints[c], c, 0.0};
}

void Solver::removeEditVariable(const Variable& variable) {
    auto it = impl_->edits.find(variable);
    if (it == impl_->edits.end()) {
        throw SolverMisuse("unknown edit variable");
    }
    Constraint c = it->second.constraint;
    impl_->edits.erase(it);
    impl_->remove(c);
}

bool Solver::hasEditVariable(const Variable& variable) const {
    return impl_->edits.count(variable) != 0;
}

void Solver::suggestValue(const Variable& variable, double value) {
    auto it = impl_->edits.find(variable);
    if (it == impl_->edits.end()) {
        throw SolverMisuse("unknown edit variable");
    }
    EditInfo& info = it->second;
    double delta = value - info.constant;
    info.constant = value;
    auto& rows = impl_->rows;
    auto& infeasible = impl_->infeasible;
    auto rowIt = rows.find(info.tag.marker);
    if (rowIt != rows.end()) {
        if (rowIt->second->add(-delta) < 0.0) {
            infeasible.push_back(rowIt->first);
        }
    } else if ((rowIt = rows.find(info.tag.other)) != rows.end()) {
        if (rowIt->second->add(delta) < 0.0) {
            infeasible.push_back(rowIt->first);
        }
    } else {
        for (auto& [s, row] : rows) {
            double c = row->coefficientFor(info.tag.marker);
            if (c != 0.0 && row->add(delta * c) < 0.0 && s.type != Symbol::External) {
                infeasible.push_back(s);
            }
        }
    }
    impl_->dualOptimize();
}

void Solver::updateVariables() {
    for (auto& [variable, symbol] : impl_->vars) {
        auto it = impl_->rows.find(symbol);
        const_cast<Variable&>(variable).setValue(it == impl_->rows.end() ? 0.0 : it->second->constant);
    }
}

void Solver::reset() {
    impl_ = std::make_unique<Impl>();
}

} // namespace ui::cassowary
