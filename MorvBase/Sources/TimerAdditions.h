// Block timers: run-loop timers whose firing calls a block with the timer. The block is kept as the timer's user
// info and lives as long as the timer; the timer stops only when invalidated (a one-shot timer invalidates itself
// after its firing). Create from any thread; the block runs on the run loop's queue (the main queue for timers
// scheduled on the current run loop).
#pragma once

#include <functional>

#include "Foundation/RunLoopTimer.h"

using EXTimerBlock = std::function<void(const fnd::RunLoopTimerPtr& timer)>;

// A timer scheduled on the current run loop, first firing `interval` seconds from now.
fnd::RunLoopTimerPtr ex_scheduledTimerWithTimeInterval(double interval, bool repeats, EXTimerBlock block);
// The same timer, not scheduled: the caller schedules it on a run loop.
fnd::RunLoopTimerPtr ex_timerWithTimeInterval(double interval, bool repeats, EXTimerBlock block);
// The firing action: calls the timer's block with the timer while the timer is valid; nothing otherwise.
void ex_executeBlockWithTimer(const fnd::RunLoopTimerPtr& timer);
