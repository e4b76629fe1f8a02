// Solver: an incremental solver for linear equalities and inequalities over real variables. A constraint is either
// required (it must hold exactly) or optional with a strength; the solver keeps every required constraint and, among
// the solutions that satisfy them, picks one whose optional errors are smallest, strongest level first: no amount of
// error at a weaker strength is traded for any error at a stronger one, and within one strength the errors add up.
// Constraints and edit variables come and go one at a time and each change re-optimises from the previous solution,
// so moving an edit variable with suggestValue() is cheap. A required constraint that cannot hold together with
// those already added is refused with UnsatisfiableConstraint and the solver keeps what it had. Variables and
// constraints are shared handles (copies name the same object). Values reach the variables only through
// updateVariables(). A solver is used from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ui::cassowary {

// Strengths: anything at or above kRequired must hold exactly; below it, a stronger strength always wins over a weaker
// one. A strength of zero or less never influences the solution.
constexpr double kRequired = 1000.0;

class Variable {
public:
    explicit Variable(std::string name = {}) : data_(std::make_shared<Data>(Data{std::move(name), 0.0})) {}
    const std::string& name() const { return data_->name; }
    double value() const { return data_->value; }
    void setValue(double v) { data_->value = v; }
    bool operator<(const Variable& o) const { return data_ < o.data_; }
    bool operator==(const Variable& o) const { return data_ == o.data_; }

private:
    struct Data {
        std::string name;
        double value;
    };
    std::shared_ptr<Data> data_;
};

struct Term {
    Variable variable;
    double coefficient = 1.0;
};

// A linear expression: the sum of its terms plus a constant.
struct Expression {
    std::vector<Term> terms;
    double constant = 0.0;

    Expression() = default;
    Expression(double c) : constant(c) {}
    Expression(const Variable& v, double coefficient = 1.0) : terms{{v, coefficient}} {}
    Expression& add(const Variable& v, double coefficient) {
        terms.push_back({v, coefficient});
        return *this;
    }
    Expression& add(const Expression& e, double factor = 1.0);
    double value() const;
};

enum class Relation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

// lhs (relation) rhs, with a strength; kept as (lhs − rhs) (relation) 0 with each variable's terms summed into one.
class Constraint {
public:
    Constraint() = default;
    Constraint(const Expression& lhs, Relation relation, const Expression& rhs, double strength = kRequired);
    const Expression& expression() const { return data_->expression; }
    Relation relation() const { return data_->relation; }
    double strength() const { return data_->strength; }
    bool isRequired() const { return data_->strength >= kRequired; }
    bool operator<(const Constraint& o) const { return data_ < o.data_; }
    bool operator==(const Constraint& o) const { return data_ == o.data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    struct Data {
        Expression expression;
        Relation relation;
        double strength;
    };
    std::shared_ptr<Data> data_;
};
struct UnsatisfiableConstraint : std::runtime_error {
    UnsatisfiableConstraint() : std::runtime_error("unsatisfiable required constraint") {}
};
struct SolverMisuse : std::logic_error {
    using std::logic_error::logic_error;
};

class Solver {
public:
    Solver();
    ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    // Throws UnsatisfiableConstraint (solver unchanged) for a required constraint that conflicts with those already
    // added, SolverMisuse for a constraint added twice.
    void addConstraint(const Constraint& constraint);
    // REQUIRES: the constraint was added (else SolverMisuse).
    void removeConstraint(const Constraint& constraint);
    bool hasConstraint(const Constraint& constraint) const;

    // An edit variable is held at its suggested value with a strength below kRequired; it starts where the current
    // solution has it. SolverMisuse for a required strength or a variable that is already an edit variable.
    void addEditVariable(const Variable& variable, double strength);
    void removeEditVariable(const Variable& variable);
    bool hasEditVariable(const Variable& variable) const;
    // REQUIRES: the variable is an edit variable (else SolverMisuse).
    void suggestValue(const Variable& variable, double value);

    // Writes the current solution into every variable that a constraint or edit in the solver mentions.
    void updateVariables();
    // Forgets every constraint, edit variable and variable.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ui::cassowary
