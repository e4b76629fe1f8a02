// The help and support screens for vindel-screens: the support settings (with a mail program, so all three rows
// show), and the diagnosis screen with its mail row, the same without a mail program, and as the support settings
// push it (logging and analytics only). Each shows in the settings' form sheet over a plain root; the screens that
// are pushed in the program sit on the ones that push them, with their Back buttons.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace supportscreens {

enum class SupportScreen {
    Support,           // the support settings: introduction, diagnosis, feedback
    Diagnosis,         // the diagnosis screen: Send, logging, analytics
    DiagnosisNoMail,   // the same without a mail program: Send grey, its footer
    DiagnosisSettings, // as the support settings push it: logging and analytics
};

std::shared_ptr<void> supportScreen(ui::WindowRef* window, SupportScreen which);

} // namespace supportscreens
