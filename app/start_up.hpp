#pragma once
// The pieces of start-up that run() assembles, for run() itself and for the
// test hosts that swap only the page and the transport.

#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/application.hpp"
#include "src/recording/recorder_state.hpp"

#include <memory>
#include <string>
#include <vector>

namespace app {

// The page plug-ins' settings that run() gives: the user's folders, the
// executable's resource folder, the product name and the project's version.
plugins::PagePluginSettings page_plugin_settings();

// The page's plug-ins and the shared state objects as run() registers them:
// the HTTP and download plug-ins, RecorderState, TranscriberState, LlmState,
// then the other plug-ins. Test hosts call it with their own settings.
std::shared_ptr<velmora_lib::recording::RecorderState> register_plugins_and_states(
    commands::AppHandle& handle, plugins::PluginHost& host,
    const plugins::PagePluginSettings& settings = page_plugin_settings());

// The application context, built on a thread of its own with an 8 MiB stack;
// a failure ends the process with status 101 and one line on standard error.
shell::AppContext create_context();

// The command table as the shell's handler: an unknown name is answered
// "Command {name} not found".
void dispatch_or_not_found(commands::Invocation& invocation, commands::AppHandle& app);

}  // namespace app

namespace velmora_lib {

// A later launch of the application: show, focus and unminimise window
// "main", one request after the other on the event loop. The arguments and
// the working folder are not used here (deep links reach the page through
// the deep-link plug-in).
void on_second_instance(shell::Application& app, const std::vector<std::string>& arguments,
                        const std::string& working_dir);

}  // namespace velmora_lib
