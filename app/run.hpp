#pragma once
// Start-up: assembles the application on the desktop shell and runs it.

namespace velmora_lib {

// Registers the plug-ins and the shared state objects, installs the command
// table, builds the application context on a thread with an 8 MiB stack and
// runs the window event loop until the user quits; the process then ends.
// Failures end the process with status 101 and one line on standard error.
void run();

}  // namespace velmora_lib
