#include "app/start_up.hpp"

namespace velmora_lib {

void on_second_instance(shell::Application& app, const std::vector<std::string>&, const std::string&) {
  if (app.window("main") == nullptr) return;
  // Each request is looked up again when it runs: the window may be gone by then.
  for (auto request : {&shell::Window::show, &shell::Window::set_focus, &shell::Window::unminimize})
    app.post([&app, request] {
      if (auto* window = app.window("main")) (window->*request)();
    });
}

}  // namespace velmora_lib
