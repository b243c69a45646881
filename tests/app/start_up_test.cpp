// Start-up as the test hosts get it: run()'s plug-ins, shared state objects,
// access rights and context, with only the page swapped.

#include "app/context.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "src/lib/command_table.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/test_host/test_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace {

// Sends one invocation as the page of window "main" would and waits for its answer.
std::string answer(test_host::TestHost& host, const std::string& name, nlohmann::json args) {
  // Shared ownership keeps the promise alive as long as the invocation's callback holds it;
  // answered.get() blocks until set_value runs.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto answered = promise->get_future();
  // Folding outcome and payload into one string lets one comparison check both; a success with
  // text [] becomes "ok:[]".
  commands::Invocation invocation{name, std::move(args), [promise](commands::CommandResult result) {
                                    promise->set_value(result ? "ok:" + result.value().text : "err:" + result.error());
                                  }};
  const commands::Caller page{"main", true, ""};
  // Plug-in commands are tried first; only when host.dispatch returns false does the invocation go
  // to the command table.
  if (!host.host().dispatch(invocation, page, host.handle())) app::dispatch_or_not_found(invocation, host.handle());
  return answered.get();
}

TEST(StartUpTest, TestHostsRegisterWhatRunRegistersAndServeTheirOwnPage) {
  test_support::TempFolder page("start-up-page");
  std::ofstream(page / "index.html") << "<!doctype html><title>test page</title>";
  // Only the page folder is swapped in; the model URL glob is a test address.
  auto made = test_host::TestHost::create({page.path(), {}, "https://models.example.org/*", nullptr});
  ASSERT_TRUE(made) << made.error();
  auto& host = **made;
  host.register_plugins_and_states();

  struct Case {
    const char* what;
    const char* name;
    nlohmann::json args;
    std::string answer;
  };
  // Each case reaches a different state object or plug-in; the recorder case expects an error
  // because no recording was started, which still shows the recorder state answered.
  const Case cases[] = {
      {"the recorder state",
       "finalize_audio_file",
       {{"filepath", (page / "none.wav").string()}},
       "err:No active recording found for file: " + (page / "none.wav").string()},
      {"the transcriber state", "clear_transcriber", nlohmann::json::object(), "ok:null"},
      {"the language-model state", "llm_get_full_history", nlohmann::json::object(), "ok:[]"},
      {"the project's version", "plugin:app|version", nlohmann::json::object(),
       std::string("ok:\"") + VELMORA_PROJECT_VERSION + "\""},
      {"the product name", "plugin:app|name", nlohmann::json::object(), "ok:\"Velmora\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(host, c.name, c.args), c.answer) << c.what;

  const auto& context = host.context();
  EXPECT_EQ(context.package.product_name, "Velmora");
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"velmora"});
  ASSERT_NE(context.assets, nullptr);
  EXPECT_NE(context.assets, &app::page_assets());
  EXPECT_NE(context.assets->find("/index.html"), nullptr);
}

}  // namespace
