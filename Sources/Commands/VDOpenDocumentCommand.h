// The program's headless runs for documents other than pictures: a note archive, a note package or a "vindel:"
// URL given on the command line goes to the application delegate's open-URL entry, the program waits (bounded) for
// the outcome and prints it; and "--export-archive FILE" writes the local store's notes as a note archive.
// Main queue; each returns the program's exit status (0 done, 1 failed or a file no handler takes, said with its
// cause; 2 a link no handler takes).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

class VDAppDelegate;

// Whether a command-line word names a picture for the note road (an existing file whose type is an image) rather
// than another document.
bool VDIsPictureDocument(const std::string& argument);

int VDRunOpenDocument(VDAppDelegate& delegate, const std::string& argument, double timeout, std::ostream& out,
                      std::ostream& err);

int VDRunExportArchive(VDAppDelegate& delegate, const std::filesystem::path& file, double timeout, std::ostream& out,
                       std::ostream& err);
