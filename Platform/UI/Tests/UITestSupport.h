// Helpers shared by the view tests: a view that logs the touches it is sent, and the reason of an
// internal-inconsistency exception a call raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "UI/Animation.h"
#include "UI/View.h"

namespace uitest {

// Changes made while one lives take effect at once: layers outside views animate their changes otherwise.
struct WithoutActions {
    WithoutActions() {
        ui::Transaction::begin();
        ui::Transaction::setDisableActions(true);
    }
    ~WithoutActions() { ui::Transaction::commit(); }
};

class TouchLog : public ui::View {
public:
    using View::View;
    std::vector<std::string> log;
    void touchesBegan(const ui::TouchSet&, ui::Event*) override { log.push_back("began"); }
    void touchesEnded(const ui::TouchSet&, ui::Event*) override { log.push_back("ended"); }
    void touchesCancelled(const ui::TouchSet&, ui::Event*) override { log.push_back("cancelled"); }
};

// The reason of the exception `f` raises, which must be an internal inconsistency; "" when it raises none.
inline std::string reasonOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
        return e.what();
    }
    return "";
}

} // namespace uitest
