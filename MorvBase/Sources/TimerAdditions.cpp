/*
 * Builds timers that carry their block as user info, so one plain function serves as the action
 * for each and takes the block back out on firing.
 */
#include "TimerAdditions.h"

#include <any>

fnd::RunLoopTimerPtr ex_scheduledTimerWithTimeInterval(double interval, bool repeats, EXTimerBlock block) {
    auto timer = ex_timerWithTimeInterval(interval, repeats, std::move(block));
    timer->schedule(fnd::RunLoopTimer::currentRunLoop());
    return timer;
}

fnd::RunLoopTimerPtr ex_timerWithTimeInterval(double interval, bool repeats, EXTimerBlock block) {
    return fnd::RunLoopTimer::create(interval, repeats, &ex_executeBlockWithTimer, std::move(block));
}

void ex_executeBlockWithTimer(const fnd::RunLoopTimerPtr& timer) {
    if (!timer || !timer->isValid()) {
        return;
    }
    // The pointer form of any_cast gives null for another type instead of throwing, and an empty
    // block is skipped because calling it would throw.
    if (const auto* block = std::any_cast<EXTimerBlock>(&timer->userInfo()); block && *block) {
        (*block)(timer);
    }
}
