#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "UI/CassowarySolver.h"

namespace cw = ui::cassowary;

namespace {

constexpr int kMaxVariables = 3;
constexpr double kBound = 10.0;
constexpr double kSlack = 1.0e-6;

// One constraint of a small random system: Σ a·x + c (relation) 0.
struct LinearConstraint {
    std::array<double, kMaxVariables> a{};
    double c = 0.0;
    cw::Relation relation = cw::Relation::Equal;
    double strength = cw::kRequired;

    double evaluate(const std::array<double, kMaxVariables>& x) const {
        return a[0] * x[0] + a[1] * x[1] + a[2] * x[2] + c;
    }
    // How far x is from satisfying it.
    double error(const std::array<double, kMaxVariables>& x) const {
        const double v = evaluate(x);
        switch (relation) {
        case cw::Relation::Equal:
            return std::fabs(v);
        case cw::Relation::LessThanOrEqual:
            return std::max(0.0, v);
        case cw::Relation::GreaterThanOrEqual:
            return std::max(0.0, -v);
        }
        return 0.0;
    }
};

// Total error per strength, strongest first (std::greater keeps that order).
using LevelErrors = std::map<double, double, std::greater<>>;

LevelErrors levelErrors(const std::vector<LinearConstraint>& system, const std::array<double, kMaxVariables>& x) {
    LevelErrors errors;
    for (const LinearConstraint& c : system) {
        if (c.strength < cw::kRequired) {
            errors[c.strength] += c.error(x);
        }
    }
    return errors;
}

// Sign of the first level where the two differ by more than the tolerance.
int compareLevels(const LevelErrors& a, const LevelErrors& b) {
    LevelErrors all = a;
    for (const auto& [strength, error] : b) {
        all.try_emplace(strength, 0.0);
    }
    for (const auto& [strength, unused] : all) {
        const double ea = a.count(strength) ? a.at(strength) : 0.0;
        const double eb = b.count(strength) ? b.at(strength) : 0.0;
        if (std::fabs(ea - eb) > kSlack * std::max(1.0, std::fabs(eb))) {
            return ea < eb ? -1 : 1;
        }
    }
    return 0;
}

bool satisfiesRequired(const std::vector<LinearConstraint>& system, const std::array<double, kMaxVariables>& x) {
    for (const LinearConstraint& c : system) {
        if (c.strength >= cw::kRequired && c.error(x) > kSlack) {
            return false;
        }
    }
    return true;
}

// Solves the n×n system rows·x = rhs by elimination; false when it is singular.
bool solveSquare(int n, std::array<std::array<double, kMaxVariables + 1>, kMaxVariables> m,
                 std::array<double, kMaxVariables>& x) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) {
                pivot = r;
            }
        }
        if (std::fabs(m[pivot][col]) < 1e-9) {
            return false;
        }
        std::swap(m[pivot], m[col]);
        for (int r = 0; r < n; ++r) {
            if (r != col) {
                const double f = m[r][col] / m[col][col];
                for (int k = col; k <= n; ++k) {
                    m[r][k] -= f * m[col][k];
                }
            }
        }
    }
    x = {};
    for (int i = 0; i < n; ++i) {
        x[i] = m[i][n] / m[i][i];
    }
    return true;
}

// The best error levels over the required region by enumeration. The system includes the box |x| ≤ kBound as
// required constraints, so the region is a polytope, and since every level's error is piecewise linear with kinks
// only on constraint hyperplanes, some optimum lies where n of those hyperplanes meet: trying every such point finds
// the exact lexicographic optimum. Answers false when no point satisfies the required constraints.
bool bruteForceOptimum(int n, const std::vector<LinearConstraint>& system, LevelErrors& best) {
    std::vector<const LinearConstraint*> planes;
    for (const LinearConstraint& c : system) {
        if (c.a[0] != 0 || c.a[1] != 0 || c.a[2] != 0) {
            planes.push_back(&c);
        }
    }
    bool found = false;
    std::vector<int> pick(n);
    // Every increasing choice of n plane indices.
    for (int i = 0; i < n; ++i) {
        pick[i] = i;
    }
    const int count = int(planes.size());
    while (n <= count) {
        std::array<std::array<double, kMaxVariables + 1>, kMaxVariables> m{};
        for (int r = 0; r < n; ++r) {
            for (int k = 0; k < n; ++k) {
                m[r][k] = planes[pick[r]]->a[k];
            }
            m[r][n] = -planes[pick[r]]->c;
        }
        std::array<double, kMaxVariables> x{};
        if (solveSquare(n, m, x) && satisfiesRequired(system, x)) {
            const LevelErrors errors = levelErrors(system, x);
            if (!found || compareLevels(errors, best) < 0) {
                best = errors;
                found = true;
            }
        }
        int i = n - 1;
        while (i >= 0 && pick[i] == count - n + i) {
            --i;
        }
        if (i < 0) {
            break;
        }
        ++pick[i];
        for (int k = i + 1; k < n; ++k) {
            pick[k] = pick[k - 1] + 1;
        }
    }
    return found;
}

std::string describe(const std::vector<LinearConstraint>& system) {
    std::ostringstream out;
    for (const LinearConstraint& c : system) {
        out << c.a[0] << "·x + " << c.a[1] << "·y + " << c.a[2] << "·z + " << c.c << " "
            << (c.relation == cw::Relation::Equal             ? "="
                : c.relation == cw::Relation::LessThanOrEqual ? "<="
                                                              : ">=")
            << " 0 @" << c.strength << "\n";
    }
    return out.str();
}

class RandomSystem {
public:
    RandomSystem(std::mt19937& random, int n) : random_(random), n_(n) {
        for (int i = 0; i < n_; ++i) {
            for (double sign : {1.0, -1.0}) {
                LinearConstraint box; // sign·x_i ≤ kBound
                box.a[i] = sign;
                box.c = -kBound;
                box.relation = cw::Relation::LessThanOrEqual;
                add(box);
            }
        }
    }

    LinearConstraint randomConstraint() {
        std::uniform_int_distribution<int> coefficient(-2, 2), constant(-8, 8), relation(-1, 1), level(0, 5);
        LinearConstraint c;
        const std::size_t boxSize = std::size_t(2 * n_);
        if (system_.size() > boxSize && random_() % 3 == 0) {
            // A multiple of an equation already in: repeated and dependent equations are where a tableau must keep
            // track of which row belongs to which constraint.
            const LinearConstraint& model = system_[boxSize + random_() % (system_.size() - boxSize)];
            const double factor = random_() % 2 ? 2.0 : -1.0;
            for (int i = 0; i < n_; ++i) {
                c.a[i] = model.a[i] * factor;
            }
            c.c = model.c * factor;
        } else {
            do {
                for (int i = 0; i < n_; ++i) {
                    c.a[i] = coefficient(random_);
                }
            } while (c.a[0] == 0 && c.a[1] == 0 && c.a[2] == 0);
            c.c = constant(random_);
        }
        c.relation = cw::Relation(relation(random_));
        static const double kStrengths[] = {cw::kRequired, cw::kRequired, 750, 250, 250, 1};
        c.strength = kStrengths[level(random_)];
        return c;
    }

    // Adds to the solver; a refused constraint is left out of the system.
    bool add(const LinearConstraint& c) {
        cw::Expression e(c.c);
        for (int i = 0; i < n_; ++i) {
            e.add(variables_[i], c.a[i]);
        }
        cw::Constraint constraint(e, c.relation, 0.0, c.strength);
        try {
            solver_.addConstraint(constraint);
        } catch (const cw::UnsatisfiableConstraint&) {
            return false;
        }
        system_.push_back(c);
        handles_.push_back(constraint);
        return true;
    }

    void removeAt(std::size_t index) {
        solver_.removeConstraint(handles_[index]);
        system_.erase(system_.begin() + std::ptrdiff_t(index));
        handles_.erase(handles_.begin() + std::ptrdiff_t(index));
    }

    // Checks the solver's solution against the enumerated optimum of the system plus `extra` (the edit's wish).
    void expectOptimal(const std::vector<LinearConstraint>& extra, const std::string& step) {
        solver_.updateVariables();
        std::array<double, kMaxVariables> x{};
        for (int i = 0; i < n_; ++i) {
            x[i] = variables_[i].value();
        }
        std::vector<LinearConstraint> all = system_;
        all.insert(all.end(), extra.begin(), extra.end());
        LevelErrors best;
        ASSERT_TRUE(bruteForceOptimum(n_, all, best)) << step << "\n" << describe(all);
        EXPECT_TRUE(satisfiesRequired(all, x)) << step << "\n" << describe(all);
        EXPECT_EQ(compareLevels(levelErrors(all, x), best), 0) << step << "\n" << describe(all);
    }

    bool feasibleWith(const LinearConstraint& c) const {
        std::vector<LinearConstraint> all = system_;
        all.push_back(c);
        LevelErrors unused;
        return bruteForceOptimum(n_, all, unused);
    }

    cw::Solver& solver() { return solver_; }
    const cw::Variable& variable(int i) const { return variables_[i]; }
    std::size_t size() const { return system_.size(); }
    int dimension() const { return n_; }

private:
    std::mt19937& random_;
    int n_;
    cw::Solver solver_;
    std::array<cw::Variable, kMaxVariables> variables_{cw::Variable("x"), cw::Variable("y"), cw::Variable("z")};
    std::vector<LinearConstraint> system_;
    std::vector<cw::Constraint> handles_;
};

} // namespace

// A required equation that repeats another must still hold once the other is gone, even against a pull.
TEST(CassowarySolver, RepeatedEquationHoldsAfterTheOneItRepeatsIsRemoved) {
    cw::Solver solver;
    cw::Variable x("x");
    solver.addConstraint(cw::Constraint(x, cw::Relation::LessThanOrEqual, 10.0));
    solver.addConstraint(cw::Constraint(x, cw::Relation::GreaterThanOrEqual, -10.0));
    cw::Constraint first(x, cw::Relation::Equal, 3.0);
    cw::Constraint repeat(cw::Expression(x, 2.0), cw::Relation::Equal, 6.0);
    solver.addConstraint(first);
    solver.addConstraint(repeat);
    solver.removeConstraint(first);
    solver.addEditVariable(x, 500);
    solver.suggestValue(x, 0.0);
    solver.updateVariables();
    EXPECT_DOUBLE_EQ(x.value(), 3.0);
    solver.removeConstraint(repeat);
    solver.suggestValue(x, 0.0);
    solver.updateVariables();
    EXPECT_DOUBLE_EQ(x.value(), 0.0);
}

// Random systems of two or three variables in a box, with required and optional equalities and inequalities at a
// few strengths (small coefficients, so repeated and dependent equations are common): after each addition, removal
// and suggested value the solution must reach the lexicographic optimum found by enumeration, and a required
// constraint is refused exactly when it cannot hold with the ones already in.
TEST(CassowarySolver, MatchesEnumeratedOptimumOnRandomSystems) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE("system " + std::to_string(round));
        RandomSystem system(random, 2 + round % 2);
        const int additions = 2 + int(random() % 5);
        for (int k = 0; k < additions; ++k) {
            const LinearConstraint c = system.randomConstraint();
            const bool feasible = c.strength < cw::kRequired || system.feasibleWith(c);
            ASSERT_EQ(system.add(c), feasible) << describe({c});
            system.expectOptimal({}, "after adding " + std::to_string(k));
        }
        // Take out one constraint (the box stays, it is the first 2n).
        const std::size_t boxSize = std::size_t(2 * system.dimension());
        if (system.size() > boxSize) {
            system.removeAt(boxSize + random() % (system.size() - boxSize));
            system.expectOptimal({}, "after removing");
        }
        // Drag one variable through a few suggested values at an optional strength.
        const int dragged = int(random() % std::uint32_t(system.dimension()));
        static const double kEditStrengths[] = {999, 500, 250, 100, 1};
        const double editStrength = kEditStrengths[random() % 5];
        system.solver().addEditVariable(system.variable(dragged), editStrength);
        for (int step = 0; step < 3; ++step) {
            const double target = double(int(random() % 25) - 12) + (step == 2 ? 0.5 : 0.0);
            system.solver().suggestValue(system.variable(dragged), target);
            LinearConstraint wish;
            wish.a[dragged] = 1;
            wish.c = -target;
            wish.strength = editStrength;
            system.expectOptimal({wish}, "after suggesting " + std::to_string(target));
        }
        system.solver().removeEditVariable(system.variable(dragged));
        system.expectOptimal({}, "after the edit");
        // Empty the system down to the box in random order.
        while (system.size() > boxSize) {
            system.removeAt(boxSize + random() % (system.size() - boxSize));
            system.expectOptimal({}, "while emptying");
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}
