// Where the capture layer's warnings go (a dropped frame, a failed source): standard error unless the program or a
// test installs its own handler. Any thread.
#pragma once

#include <functional>
#include <string>

namespace capture {

void setWarningHandler(std::function<void(const std::string& message)> handler);
void warn(const std::string& message);

} // namespace capture
