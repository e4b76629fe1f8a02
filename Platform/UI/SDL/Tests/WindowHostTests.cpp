#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "UI/Renderer.h"
#include "UI/SDL/WindowHost.h"

namespace {

// Starts Xvfb on a free display for the test, when it is installed; stops it at the end.
class VirtualDisplay {
public:
    VirtualDisplay() {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) {
            return;
        }
        for (int n = 97; n < 110 && pid_ <= 0; ++n) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                continue;
            }
            display_ = ":" + std::to_string(n);
            pid_t pid = fork();
            if (pid == 0) {
                execl("/usr/bin/Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            pid_ = pid;
        }
        if (pid_ <= 0) {
            return;
        }
        const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ready_ = std::filesystem::exists(socket);
        if (ready_) {
            setenv("DISPLAY", display_.c_str(), 1);
        }
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    bool ready_ = false;
};

} // namespace

TEST(WindowHost, ShowsTheSamePixelsAsTheHeadlessRender) {
    VirtualDisplay display;
    if (!display.ready()) {
        GTEST_SKIP() << "no virtual display could be started";
    }
    ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 60, 40), 2);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 60, 40));
    window->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 0, 1));
    auto box = ui::View::make(ui::Rect(10, 10, 30, 15));
    box->setBackgroundColor(gfx::Color::colorWithRed(1, 0.5, 0, 1));
    box->layer()->setCornerRadius(5);
    window->addSubview(box);
    {
        ui::WindowHost host(window);
        if (!host.open()) {
            ui::Screen::setMainScreenForTesting(std::nullopt);
            GTEST_SKIP() << "SDL could not open a window on the virtual display";
        }
        host.present();
        host.pumpEvents();
        auto shown = host.readBackPixels();
        auto rendered = ui::renderWindow(*window);
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->width(), rendered->width());
        ASSERT_EQ(shown->height(), rendered->height());
        for (std::size_t y = 0; y < shown->height(); y += 3) {
            for (std::size_t x = 0; x < shown->width(); x += 3) {
                ASSERT_EQ(ui::pixelAt(shown, x, y), ui::pixelAt(rendered, x, y)) << x << "," << y;
            }
        }
    }
    ui::Screen::setMainScreenForTesting(std::nullopt);
}
