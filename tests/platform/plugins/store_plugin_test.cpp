// plugin:store: the page's key-value stores, kept as JSON files of the
// collection folder below the local data folder.

#include "tests/platform/plugins/plugin_test_support.hpp"

#include <fstream>

namespace plugins::testing {
namespace {

// Adds a helper that gives the file path for store id: store/<id>.json under app_local_data.
class StorePlugin : public HostFixture {
 protected:
  std::filesystem::path store_file(const std::string& id) const {
    return folders.app_local_data / "store" / (id + ".json");
  }
};

// A new id loads as {}. Patches merge key by key, so size goes from 3 to 4 while theme stays, and
// nothing is written to disk until save.
TEST_F(StorePlugin, KeepsPatchesAndSavesThemAsTheStoresFile) {
  EXPECT_EQ(call("plugin:store|load", {{"id", "settings"}}).value, nlohmann::json::object());
  EXPECT_TRUE(call("plugin:store|patch", {{"id", "settings"}, {"state", {{"theme", "light"}, {"size", 3}}}}).ok);
  EXPECT_TRUE(call("plugin:store|patch", {{"id", "settings"}, {"state", {{"size", 4}}}}).ok);
  const nlohmann::json expected = {{"theme", "light"}, {"size", 4}};
  EXPECT_EQ(call("plugin:store|get_store_state", {{"id", "settings"}}).value, expected);
  EXPECT_FALSE(std::filesystem::exists(store_file("settings")));
  EXPECT_TRUE(call("plugin:store|save", {{"id", "settings"}}).ok);
  std::ifstream saved(store_file("settings"));
  EXPECT_EQ(nlohmann::json::parse(saved), expected);
  // get_store_ids lists the stores that are loaded.
  EXPECT_EQ(call("plugin:store|get_store_ids", nlohmann::json::object()).value, nlohmann::json({"settings"}));

  // Unloaded, the store comes back from its file.
  EXPECT_TRUE(call("plugin:store|unload", {{"id", "settings"}}).ok);
  EXPECT_EQ(call("plugin:store|get_store_ids", nlohmann::json::object()).value, nlohmann::json::array());
  EXPECT_EQ(call("plugin:store|load", {{"id", "settings"}}).value, expected);
  // Destroyed, it is gone from memory and disk.
  EXPECT_TRUE(call("plugin:store|destroy", {{"id", "settings"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(store_file("settings")));
}

// The answers from the setup loop are not checked.
TEST_F(StorePlugin, SavesOnlyStoresThatAllowIt) {
  for (const char* id : {"a", "b"}) {
    call("plugin:store|load", {{"id", id}});
    call("plugin:store|patch", {{"id", id}, {"state", {{"n", 1}}}});
  }
  // After deny_save, save_all writes "a" and skips "b". After allow_save, save_some writes "b".
  EXPECT_TRUE(call("plugin:store|deny_save", {{"id", "b"}}).ok);
  EXPECT_TRUE(call("plugin:store|save_all", nlohmann::json::object()).ok);
  EXPECT_TRUE(std::filesystem::exists(store_file("a")));
  EXPECT_FALSE(std::filesystem::exists(store_file("b")));
  EXPECT_TRUE(call("plugin:store|allow_save", {{"id", "b"}}).ok);
  EXPECT_TRUE(call("plugin:store|save_some", {{"ids", {"b"}}}).ok);
  EXPECT_TRUE(std::filesystem::exists(store_file("b")));
}

// Each case pairs one command and its arguments with the exact error text expected.
TEST_F(StorePlugin, RefusesWhatWouldLeaveItsFolderOrIsNoStore) {
  struct Case {
    const char* what;
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  std::filesystem::create_directories(folders.app_local_data / "store");
  // The file holds valid JSON, but it is an array rather than an object.
  std::ofstream(store_file("list")) << "[1, 2]";
  // A slash, "..", an empty id and a missing id are each refused with their own message. A
  // relative folder is refused with the same message as one outside the local data folder.
  const Case cases[] = {
      {"an id with a slash", "load", {{"id", "../escape"}}, "invalid store id: ../escape"},
      {"the id ..", "load", {{"id", ".."}}, "invalid store id: .."},
      {"an empty id", "load", {{"id", ""}}, "invalid store id: "},
      {"no id", "load", nlohmann::json::object(), "missing required key id"},
      {"a file that holds no object",
       "load",
       {{"id", "list"}},
       "Failed to read store " + store_file("list").string() + ": not a JSON object"},
      {"a store not loaded", "get_store_state", {{"id", "other"}}, "store other is not loaded"},
      {"a patch of a store not loaded", "patch", {{"id", "other"}, {"state", {{"n", 1}}}}, "store other is not loaded"},
      {"a folder outside the local data folder",
       "set_store_collection_path",
       {{"path", folders.home.string()}},
       "store folder outside the local data folder: " + folders.home.string()},
      {"a relative folder",
       "set_store_collection_path",
       {{"path", "store"}},
       "store folder outside the local data folder: store"},
  };
  for (const auto& c : cases) {
    const auto answer = call(std::string("plugin:store|") + c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.value, c.error) << c.what;
  }
  // The "../escape" id created no file next to the local data folder.
  EXPECT_FALSE(std::filesystem::exists(folders.app_local_data / "escape.json"));
}

// The local page may use the store from another window, but the main window's asset page may not.
// set_autosave is granted but not supported.
TEST_F(StorePlugin, IsGrantedToEveryWindowOfTheLocalPagesOnly) {
  EXPECT_TRUE(call("plugin:store|load", {{"id", "x"}}, commands::Caller{"settings", true, ""}).ok);
  EXPECT_EQ(call("plugin:store|load", {{"id", "x"}}, commands::Caller{"main", false, "asset://localhost"}).value,
            "Command plugin:store|load not allowed by ACL");
  EXPECT_EQ(call("plugin:store|set_autosave", {{"id", "x"}}).value,
            "Command plugin:store|set_autosave is not supported by this shell");
}

}  // namespace
}  // namespace plugins::testing
