// plugin:store: the page's key-value stores. Each store, named by its id, is a
// JSON object held in memory once loaded and saved as "<id>.json" in the
// collection folder ("store" in the local data folder unless the page names
// another folder below it). Its commands run one after another in the order
// they arrive. The save strategies, autosave and sync commands are granted
// but not implemented here: the host answers that they are not supported.

#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

namespace plugins {
namespace {

using commands::CommandKind;
using commands::CommandResult;

constexpr std::size_t kMaxIdBytes = 128;
// 16 << 20 = 16,777,216 bytes; read_store_file refuses a larger file before reading any of it.
constexpr std::uintmax_t kMaxStoreFileBytes = 16u << 20;  // 16 MiB

// state stays a JSON object: it starts as one, read_store_file returns only objects, and patch
// only sets keys. deny_save clears save_allowed, and save then reports success without writing.
struct Store {
  nlohmann::json state = nlohmann::json::object();
  bool save_allowed = true;
};

// One instance is shared by every store command, and command() holds mutex for each whole run,
// file work included. file_of uses the current collection, so after set_store_collection_path a
// store that is already loaded is saved to the new folder.
struct Stores {
  std::mutex mutex;
  std::filesystem::path local_data;
  std::filesystem::path collection;
  std::map<std::string, Store> loaded;
};

// An id names a file of the collection folder, so it may hold only letters,
// digits, '_', '-' and '.', and is never "." or "..".
common::Result<std::string> store_id(const nlohmann::json& args) {
  auto id = string_arg(args, "id");
  if (!id) return id;
  const auto& text = id.value();
  const bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.';
  });
  // An empty id passes the character test and is refused here; the echoed id is cut to 128 bytes.
  if (text.empty() || text.size() > kMaxIdBytes || !plain || text == "." || text == "..")
    return common::fail("invalid store id: " + text.substr(0, kMaxIdBytes));
  return id;
}

std::filesystem::path file_of(const Stores& stores, const std::string& id) {
  // store_id allows no separator, so the file lies directly in the collection folder.
  return stores.collection / (id + ".json");
}

common::Result<nlohmann::json> read_store_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A file that is not there gives an empty object, so loading a new id starts empty.
  if (!std::filesystem::exists(path, ec)) return nlohmann::json::object();
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return common::fail("Failed to read store " + path.string() + ": " + ec.message());
  if (size > kMaxStoreFileBytes) return common::fail("Failed to read store " + path.string() + ": larger than 16 MiB");
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, bad JSON parses to a discarded value; arrays and scalars are refused too.
  auto state = nlohmann::json::parse(text, nullptr, false);
  if (state.is_discarded() || !state.is_object())
    return common::fail("Failed to read store " + path.string() + ": not a JSON object");
  return state;
}

// Written beside the file and renamed over it, so a failed save keeps the last one.
common::Status write_store_file(const std::filesystem::path& path, const nlohmann::json& state) {
  std::error_code ec;
  // Creates the collection folder on the first save.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return common::fail("Failed to save store " + path.string() + ": " + ec.message());
  const auto partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << state.dump();
    out.flush();
    // The stream is flushed before its state is checked, so a write error shows here; the partial
    // file is then removed. The enclosing block closes the stream before the rename.
    if (!out) {
      std::remove(partial.c_str());
      return common::fail("Failed to save store " + path.string() + ": cannot write " + partial);
    }
  }
  // std::filesystem::rename replaces an existing target, so the new file takes the old one's place
  // in one step.
  std::filesystem::rename(partial, path, ec);
  if (ec) return common::fail("Failed to save store " + path.string() + ": " + ec.message());
  return {};
}

common::Result<Store*> loaded_store(Stores& stores, const std::string& id) {
  auto it = stores.loaded.find(id);
  if (it == stores.loaded.end()) return common::fail("store " + id + " is not loaded");
  // The pointer stays valid until the entry is erased; callers use it only while the mutex is
  // held.
  return &it->second;
}

common::Status save(Stores& stores, const std::string& id) {
  auto store = loaded_store(stores, id);
  if (!store) return store.failure();
  if (!store.value()->save_allowed) return {};
  return write_store_file(file_of(stores, id), store.value()->state);
}

CommandResult saved(const common::Status& status) {
  if (!status) return status.failure();
  // A successful save answers null.
  return common::json_null();
}

using StoreRun = std::function<CommandResult(Stores&, const nlohmann::json& args)>;

commands::CommandSpec command(const std::shared_ptr<Stores>& stores, const char* name, StoreRun run) {
  // The last function gives every call the same key, "plugin:store", whatever its arguments.
  return plugin_command(
      "store", name, CommandKind::task,
      [stores, run = std::move(run)](const commands::CommandCall& call) -> CommandResult {
        std::lock_guard lock(stores->mutex);
        return run(*stores, call.args);
      },
      [](const nlohmann::json&) { return std::string("plugin:store"); });
}

// A command on one loaded store, named by the argument "id".
commands::CommandSpec on_store(
    const std::shared_ptr<Stores>& stores, const char* name,
    std::function<CommandResult(Stores&, const std::string& id, const nlohmann::json& args)> run) {
  return command(stores, name, [run = std::move(run)](Stores& all, const nlohmann::json& args) -> CommandResult {
    // An invalid id fails before the handler runs or touches any store.
    auto id = store_id(args);
    if (!id) return id.failure();
    return run(all, id.value(), args);
  });
}

CommandResult save_each(Stores& stores, const nlohmann::json& args) {
  auto ids = optional_arg(args, "ids");
  if (!ids || !ids->is_array()) return common::fail("missing required key ids");
  for (const auto& id : *ids) {
    // Each entry is wrapped as {"id": entry} so that it passes store_id's checks; an entry that is
    // not a string fails there. The loop stops at the first failure, and stores saved before it
    // stay saved: ["a", "b/c"] saves a, then fails on b/c.
    auto checked = store_id(nlohmann::json{{"id", id}});
    if (!checked) return checked.failure();
    if (auto done = save(stores, checked.value()); !done) return done.failure();
  }
  return common::json_null();
}

CommandResult save_all(Stores& stores) {
  // Goes through the loaded stores in id order and stops at the first failing save.
  for (const auto& [id, store] : stores.loaded)
    if (auto done = save(stores, id); !done) return done.failure();
  return common::json_null();
}

}  // namespace

std::vector<commands::CommandSpec> store_plugin(const AppFolders& folders) {
  auto stores = std::make_shared<Stores>();
  // Normalized so that set_store_collection_path can compare paths lexically.
  stores->local_data = folders.app_local_data.lexically_normal();
  stores->collection = stores->local_data / "store";
  auto load = [](Stores& all, const std::string& id, const nlohmann::json&) -> CommandResult {
    // A loaded store answers from memory and does not read its file again.
    if (auto it = all.loaded.find(id); it != all.loaded.end()) return common::to_json_text(it->second.state);
    auto state = read_store_file(file_of(all, id));
    if (!state) return state.failure();
    // Only a successful read adds the entry, with save_allowed true.
    all.loaded[id].state = state.value();
    return common::to_json_text(state.value());
  };
  auto state = [](Stores& all, const std::string& id, const nlohmann::json&) -> CommandResult {
    auto store = loaded_store(all, id);
    if (!store) return store.failure();
    return common::to_json_text(store.value()->state);
  };
  auto patch = [](Stores& all, const std::string& id, const nlohmann::json& args) -> CommandResult {
    auto store = loaded_store(all, id);
    if (!store) return store.failure();
    auto changes = optional_arg(args, "state");
    if (!changes || !changes->is_object()) return common::fail("missing required key state");
    // A shallow merge of top-level keys, in memory only until a save: {"a":1,"b":2} patched with
    // {"b":3,"c":4} becomes {"a":1,"b":3,"c":4}. A null value is stored as null, not removed.
    for (const auto& [key, value] : changes->items()) store.value()->state[key] = value;
    return common::json_null();
  };
  auto save_one = [](Stores& all, const std::string& id, const nlohmann::json&) { return saved(save(all, id)); };
  // Builds the handlers of allow_save and deny_save; the flag lives on the loaded entry, so
  // unloading and loading again resets it to true.
  auto allow = [](bool allowed) {
    return [allowed](Stores& all, const std::string& id, const nlohmann::json&) -> CommandResult {
      auto store = loaded_store(all, id);
      if (!store) return store.failure();
      store.value()->save_allowed = allowed;
      return common::json_null();
    };
  };
  auto unload = [](Stores& all, const std::string& id, const nlohmann::json&) -> CommandResult {
    // Unsaved changes are dropped; an id that is not loaded is not an error.
    all.loaded.erase(id);
    return common::json_null();
  };
  auto destroy = [](Stores& all, const std::string& id, const nlohmann::json&) -> CommandResult {
    all.loaded.erase(id);
    std::error_code ec;
    // Removing a file that is not there sets no error, so destroying a store that was never saved
    // succeeds.
    std::filesystem::remove(file_of(all, id), ec);
    if (ec) return common::fail("Failed to remove store " + file_of(all, id).string() + ": " + ec.message());
    return common::json_null();
  };
  auto path = [](Stores& all, const std::string& id, const nlohmann::json&) -> CommandResult {
    // Answered for any valid id, loaded or not.
    return common::json_string(file_of(all, id).string());
  };
  auto ids = [](Stores& all, const nlohmann::json&) -> CommandResult {
    auto list = nlohmann::json::array();
    // Lists only the loaded stores, in sorted order.
    for (const auto& [id, store] : all.loaded) list.push_back(id);
    return common::to_json_text(list);
  };
  auto collection = [](Stores& all, const nlohmann::json&) -> CommandResult {
    return common::json_string(all.collection.string());
  };
  // Only a folder below the local data folder: the page's files stay there.
  auto set_collection = [](Stores& all, const nlohmann::json& args) -> CommandResult {
    auto folder = string_arg(args, "path");
    if (!folder) return folder.failure();
    const auto wanted = std::filesystem::path(folder.value()).lexically_normal();
    // Lexical only: links are not resolved. A path on another root has no relative form and gives
    // an empty path, which is refused; the echoed path is cut to 256 characters.
    const auto inside = wanted.lexically_relative(all.local_data);
    if (!wanted.is_absolute() || inside.empty() || *inside.begin() == "..")
      return common::fail("store folder outside the local data folder: " + folder.value().substr(0, 256));
    // Changes only where later file_of calls look; stores already loaded stay in memory.
    all.collection = wanted;
    return common::json_null();
  };
  // The "_now" commands share the handlers of their plain forms.
  return {
      on_store(stores, "load", load),
      on_store(stores, "get_store_state", state),
      on_store(stores, "patch", patch),
      on_store(stores, "save", save_one),
      on_store(stores, "save_now", save_one),
      command(stores, "save_some", save_each),
      command(stores, "save_some_now", save_each),
      command(stores, "save_all", [](Stores& all, const nlohmann::json&) { return save_all(all); }),
      command(stores, "save_all_now", [](Stores& all, const nlohmann::json&) { return save_all(all); }),
      on_store(stores, "allow_save", allow(true)),
      on_store(stores, "deny_save", allow(false)),
      on_store(stores, "unload", unload),
      on_store(stores, "destroy", destroy),
      on_store(stores, "get_store_path", path),
      command(stores, "get_store_ids", ids),
      command(stores, "get_store_collection_path", collection),
      command(stores, "set_store_collection_path", set_collection),
  };
}

}  // namespace plugins
