// Machine names of the "iPhone12,3" form: a family, a major and a minor number.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

namespace ui {

struct MachineName {
    std::string_view family; // one of the families asked for
    long major = 0;
    long minor = 0;
};

// `text` read whole as "<family><digits>,<digits>" for one of `families`; nothing for any other text.
std::optional<MachineName> parseMachineName(std::string_view text, std::initializer_list<std::string_view> families);

} // namespace ui
