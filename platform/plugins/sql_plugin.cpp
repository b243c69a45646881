// plugin:sql on SQLite: one connection per database name, the database file
// under the application's local data folder, values bound by position. A
// statement reaches its own database only: ATTACH and VACUUM INTO are refused,
// extensions stay unloadable, no function that hands out or calls through a
// native pointer or touches files runs, no PRAGMA runs (the page uses none, and
// several change the whole process or the file's format), the connection is
// defensive (no writes to the schema's own tables), and a statement that runs
// beyond a budget of SQLite's virtual machine steps is stopped.

#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/path_scope.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/plugins/sql_answer.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace plugins {
namespace {

namespace fs = std::filesystem;
using commands::CommandKind;
using commands::CommandResult;

constexpr std::string_view kScheme = "sqlite:";

// Why the authorizer refused the statement being prepared, for its error text.
struct Refusal {
  std::string reason;
};

constexpr std::string_view kRefusedFunctions[] = {"fts3_tokenizer", "load_extension", "readfile", "writefile", "edit"};

int authorize(void* data, int action, const char* third, const char* fourth, const char*, const char*) {
  auto& refusal = *static_cast<Refusal*>(data);
  switch (action) {
    case SQLITE_ATTACH:
      // VACUUM copies through a private temporary database that it attaches
      // under the empty name; every other ATTACH, VACUUM INTO included, names a file.
      if (third != nullptr && third[0] == '\0') return SQLITE_OK;
      refusal.reason = "ATTACH is not allowed";
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      refusal.reason = std::string("PRAGMA ") + (third != nullptr ? third : "") + " is not allowed";
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      for (const auto name : kRefusedFunctions)
        if (fourth != nullptr && sqlite3_stricmp(fourth, std::string(name).c_str()) == 0) {
          refusal.reason = "function " + std::string(name) + " is not allowed";
          return SQLITE_DENY;
        }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// A statement's budget of virtual machine steps, counted rather than timed so
// that the same statement always ends the same way: a second or more of work, far
// beyond any of the page's own statements.
constexpr std::uint64_t kStepsPerCheck = 10'000;
constexpr std::uint64_t kMaxStatementSteps = 100'000'000;

struct Connection {
  explicit Connection(sqlite3* handle) : db(handle) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db); }
  sqlite3* db;
  std::mutex mutex;
  Refusal refusal;  // guarded by `mutex`, as every statement on `db` is
  std::uint64_t steps_run = 0;  // by the statement running; guarded by `mutex`
};

int count_steps(void* data) {
  auto& connection = *static_cast<Connection*>(data);
  connection.steps_run += kStepsPerCheck;
  if (connection.steps_run <= kMaxStatementSteps) return 0;
  connection.refusal.reason = "the statement ran beyond " + std::to_string(kMaxStatementSteps) + " steps";
  return 1;
}

class Databases {
 public:
  explicit Databases(fs::path folder) : folder_(std::move(folder)) {}

  common::Status load(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (open_.count(name) > 0) return {};
    auto path = file_of(name);
    if (!path) return path.failure();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path->c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string cause = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      return common::fail("error returned from database: " + cause);
    }
    auto connection = std::make_shared<Connection>(db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 1);
    // No single value longer than a select may answer, so SQLite's own copies stay small too.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxAnswerBytes));
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(db, authorize, &connection->refusal);
    sqlite3_progress_handler(db, static_cast<int>(kStepsPerCheck), count_steps, connection.get());
    open_[name] = std::move(connection);
    return {};
  }

  std::shared_ptr<Connection> get(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(name);
    return it == open_.end() ? nullptr : it->second;
  }

  void close(const std::optional<std::string>& name) {
    std::lock_guard lock(mutex_);
    if (name)
      open_.erase(*name);
    else
      open_.clear();
  }

 private:
  // "sqlite:notes.db" -> <local data>/notes.db; never outside that folder.
  common::Result<fs::path> file_of(const std::string& name) const {
    if (name.compare(0, kScheme.size(), kScheme) != 0) return common::fail("invalid database name: " + name);
    const fs::path relative(name.substr(kScheme.size()));
    if (relative.empty() || relative.is_absolute()) return common::fail("invalid database name: " + name);
    for (const auto& part : relative)
      if (part == "..") return common::fail("invalid database name: " + name);
    std::error_code ec;
    fs::create_directories((folder_ / relative).parent_path(), ec);
    if (ec) return common::fail("failed to create the database folder: " + ec.message());
    auto real_folder = canonical_path(folder_, LastLink::follow);
    auto real_file = canonical_path(folder_ / relative, LastLink::follow);
    if (!real_folder || !real_file) return common::fail("invalid database name: " + name);
    const auto inside = real_file->lexically_relative(*real_folder);
    if (inside.empty() || *inside.begin() == "..") return common::fail("invalid database name: " + name);
    return *real_file;
  }

  fs::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> open_;
};

std::string database_error(sqlite3* db) { return std::string("error returned from database: ") + sqlite3_errmsg(db); }

// A refused statement fails when prepared, or, for a table-valued PRAGMA, when stepped.
std::string statement_error(Connection& connection) {
  if (connection.refusal.reason.empty()) return database_error(connection.db);
  return "error returned from database: " + std::exchange(connection.refusal.reason, {});
}

// The value list index of parameter i: "$N" and "?N" name their position,
// every other parameter takes the next in order.
std::size_t value_index(sqlite3_stmt* statement, int i) {
  const char* name = sqlite3_bind_parameter_name(statement, i);
  if (name != nullptr && (name[0] == '$' || name[0] == '?') && name[1] != '\0') {
    std::size_t n = 0;
    for (const char* p = name + 1; *p != '\0'; ++p) {
      if (*p < '0' || *p > '9') return static_cast<std::size_t>(i - 1);
      n = n * 10 + static_cast<std::size_t>(*p - '0');
    }
    return n == 0 ? static_cast<std::size_t>(-1) : n - 1;
  }
  return static_cast<std::size_t>(i - 1);
}

int bind_value(sqlite3_stmt* statement, int i, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return sqlite3_bind_null(statement, i);
    case nlohmann::json::value_t::boolean:
      return sqlite3_bind_int64(statement, i, value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
      return sqlite3_bind_int64(statement, i, value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(INT64_MAX))
        return sqlite3_bind_int64(statement, i, static_cast<std::int64_t>(n));
      return sqlite3_bind_double(statement, i, static_cast<double>(n));
    }
    case nlohmann::json::value_t::number_float:
      return sqlite3_bind_double(statement, i, value.get<double>());
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(statement, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      const auto text = value.dump();
      return sqlite3_bind_text64(statement, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

common::Status bind_all(sqlite3* db, sqlite3_stmt* statement, const nlohmann::json& values) {
  const int count = sqlite3_bind_parameter_count(statement);
  for (int i = 1; i <= count; ++i) {
    const auto index = value_index(statement, i);
    if (index >= values.size())
      return common::fail("error returned from database: no value for parameter " + std::to_string(i));
    if (bind_value(statement, i, values[index]) != SQLITE_OK) return common::fail(database_error(db));
  }
  return {};
}

struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

// Runs every statement of `query`; the rows of each go to `rows`.
common::Result<std::pair<std::int64_t, std::int64_t>> run_query(Connection& connection, const std::string& query,
                                                                const nlohmann::json& values, SqlAnswer* rows) {
  // SQLite reads a NUL as the end of the text, and makes no progress past it.
  if (query.find('\0') != std::string::npos)
    return common::fail("error returned from database: the query holds a NUL character");
  std::lock_guard lock(connection.mutex);
  sqlite3* db = connection.db;
  const char* rest = query.c_str();
  const char* end = rest + query.size();
  std::int64_t affected = 0;
  while (rest < end) {
    Statement statement;
    const char* start = rest;
    connection.refusal.reason.clear();
    connection.steps_run = 0;
    if (sqlite3_prepare_v2(db, start, static_cast<int>(end - start), &statement.handle, &rest) != SQLITE_OK)
      return common::fail(statement_error(connection));
    if (rest <= start) return common::fail("error returned from database: the query cannot be read past its offset " +
                                           std::to_string(start - query.c_str()));
    if (statement.handle == nullptr) continue;  // only blanks or a comment
    if (auto bound = bind_all(db, statement.handle, values); !bound) return bound.failure();
    int rc;
    while ((rc = sqlite3_step(statement.handle)) == SQLITE_ROW) {
      if (rows == nullptr) continue;
      if (auto added = rows->add_row(statement.handle); !added) return added.failure();
    }
    if (rc != SQLITE_DONE) return common::fail(statement_error(connection));
    if (!sqlite3_stmt_readonly(statement.handle)) affected += sqlite3_changes(db);
  }
  return std::pair{affected, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))};
}

struct QueryArgs {
  std::shared_ptr<Connection> connection;
  std::string query;
  nlohmann::json values;
};

common::Result<QueryArgs> query_args(const commands::CommandCall& call, Databases& databases) {
  auto db = string_arg(call.args, "db");
  if (!db) return db.failure();
  auto query = string_arg(call.args, "query");
  if (!query) return query.failure();
  auto values = optional_arg(call.args, "values").value_or(nlohmann::json::array());
  if (!values.is_array()) return common::fail("invalid type for values, expected a list");
  auto connection = databases.get(*db);
  if (!connection) return common::fail("database " + *db + " not loaded");
  return QueryArgs{connection, *query, values};
}

// Statements on one database run in the order the page sent them, so a select
// sent after an update sees it.
std::string database_key(const nlohmann::json& args) {
  if (!args.is_object()) return {};
  auto db = args.find("db");
  return db != args.end() && db->is_string() ? "sql:" + db->get<std::string>() : std::string();
}

}  // namespace

std::vector<commands::CommandSpec> sql_plugin(const AppFolders& folders) {
  auto databases = std::make_shared<Databases>(folders.app_local_data);
  std::vector<commands::CommandSpec> commands;
  commands.push_back(
      plugin_command("sql", "load", CommandKind::task, [databases](const commands::CommandCall& call) -> CommandResult {
        auto db = string_arg(call.args, "db");
        if (!db) return db.failure();
        if (auto loaded = databases->load(*db); !loaded) return loaded.failure();
        return common::json_string(*db);
      }));
  commands.push_back(plugin_command(
      "sql", "execute", CommandKind::task, [databases](const commands::CommandCall& call) -> CommandResult {
        auto args = query_args(call, *databases);
        if (!args) return args.failure();
        auto result = run_query(*args->connection, args->query, args->values, nullptr);
        if (!result) return result.failure();
        return common::to_json_text(nlohmann::json::array({result->first, result->second}));
      }));
  commands.push_back(plugin_command("sql", "select", CommandKind::task,
                                    [databases](const commands::CommandCall& call) -> CommandResult {
                                      auto args = query_args(call, *databases);
                                      if (!args) return args.failure();
                                      SqlAnswer rows;
                                      auto result = run_query(*args->connection, args->query, args->values, &rows);
                                      if (!result) return result.failure();
                                      return common::JsonText{std::move(rows).finish()};
                                    }));
  commands.push_back(plugin_command(
      "sql", "close", CommandKind::task, [databases](const commands::CommandCall& call) -> CommandResult {
        auto db = optional_arg(call.args, "db");
        databases->close(db && db->is_string() ? std::optional(db->get<std::string>()) : std::nullopt);
        return common::to_json_text(true);
      }));
  for (auto& command : commands) command.serial_key = database_key;
  return commands;
}

}  // namespace plugins
