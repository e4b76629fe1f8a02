// VDLaunchArguments: the program's command line. Besides the picture it takes three kinds of launch arguments:
// "-h"/"--help"; "-Log<text>[=<tags>]", read by the logging facility, which takes no value (an optional YES or NO
// after it, the user-default form of the same switch, is accepted and skipped); and "-KEY VALUE", which sets the
// user default KEY for the run (the user defaults read those pairs from the process's arguments themselves).
// "--" ends the launch arguments: the next word is the picture even when it begins with "-".
// Any thread; pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct VDLaunchArguments {
    bool help = false;
    std::optional<std::filesystem::path> picture;
};

// Reads the words after the program's name. False with a message for the user when a word is an option this
// program does not know ("--anything" but "--help"; "-Log" without its text), when a "-KEY" has no value (it ends
// the line or the next word begins with "-"), or when a second picture is given. Help ends the reading: what
// follows it is not looked at.
[[nodiscard]] bool VDParseLaunchArguments(const std::vector<std::string>& arguments, VDLaunchArguments* parsed,
                                          std::string* error);

// The text of "--help" for the program named `program`.
std::string VDLaunchArgumentsUsage(const std::string& program);
