// Pasteboard: the text that copy, cut and paste share. Text fields and text views put their selection here and
// paste from here. Until a store is installed it keeps the text in memory (headless runs and tests); the window
// host installs the desktop's clipboard while its window is open, so text travels to and from other applications.
// The interface layer never calls the display library itself: the store is a pair of functions. Main queue only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ui {

class Pasteboard {
public:
    // Where the text lives: `read` answers nullopt when there is no text; `write` replaces it.
    struct Store {
        std::function<std::optional<std::string>()> read;
        std::function<void(const std::string&)> write;
    };

    static Pasteboard& generalPasteboard();

    // The text on the pasteboard; nullopt when it holds none (an empty text reads as none too).
    std::optional<std::string> string() const;
    void setString(const std::string& text);
    bool hasStrings() const { return string().has_value(); }

    // Installs a store (an empty one puts the in-memory text back). Returns the store it replaces, so that whoever
    // installs one can put the earlier one back.
    Store setStore(Store store);

private:
    Pasteboard() = default;
    Store store_;
    std::optional<std::string> memory_;
};

} // namespace ui
