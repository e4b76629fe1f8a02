// The end of a run of the program, once its window was closed or its work is done. Closing the window leaves every
// screen where it was: the application is told it terminates, so that screens holding unsaved edits (a note being
// drawn on, an annotation being typed) store them; the run then waits for the work they began and for the note
// archive and package imports under way (the application's background tasks), for the system-search pass under way
// (none starts after it), and for each started or starting local store to write what waits in its outbox into its
// folder, before the application enters the background, which stops the started stores, and waits for them to stop;
// last, what the stores' database queues still hold is written. Nothing the run started is cut off by its end. A
// local store that stopped on an error, and the service stores, keep what they have not pushed in their database
// for their next start. Main queue only.
#pragma once

#include "UI/Application.h"

// Every wait is bounded by `timeout` seconds; false when one of them ran out (the run ends all the same).
bool VDTerminateApplication(ui::Application& application, double timeout);
