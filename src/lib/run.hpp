#pragma once
// Start-up: assembles the application on the desktop shell and runs it.

#include "platform/shell/application.hpp"

#include <string>
#include <vector>

namespace velmora_lib {

// Registers the plug-ins and the shared state objects, installs the command
// table, builds the application context on a thread with an 8 MiB stack and
// runs the window event loop until the user quits; the process then ends.
// Failures end the process with status 101 and one line on standard error.
void run();

// A later launch of the application: show, focus and unminimise window
// "main", one request after the other on the event loop. The arguments and
// the working folder are not used here (deep links reach the page through
// the deep-link plug-in).
void on_second_instance(shell::Application& app, const std::vector<std::string>& arguments,
                        const std::string& working_dir);

}  // namespace velmora_lib
