#include "plugin_test_support.hpp"

namespace plugins {
namespace {

class SqlPlugin : public testing::HostFixture {
 protected:
  // An execute answer is a two-number array: the rows changed first, then the last inserted id, as
  // the [1,1] and [0,2] results below show.
  testing::Answer execute(const std::string& query, nlohmann::json values = nlohmann::json::array()) {
    return call("plugin:sql|execute", {{"db", "sqlite:notes.db"}, {"query", query}, {"values", values}});
  }
  testing::Answer select(const std::string& query, nlohmann::json values = nlohmann::json::array()) {
    return call("plugin:sql|select", {{"db", "sqlite:notes.db"}, {"query", query}, {"values", values}});
  }
};

TEST_F(SqlPlugin, BindsByPositionAndMapsTypes) {
  auto loaded = call("plugin:sql|load", {{"db", "sqlite:notes.db"}});
  ASSERT_TRUE(loaded.ok) << loaded.value;
  EXPECT_EQ(loaded.value, "sqlite:notes.db");
  // The relative name after "sqlite:" is placed under app_local_data.
  EXPECT_TRUE(std::filesystem::exists(folders.app_local_data / "notes.db"));
  ASSERT_TRUE(execute("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, title TEXT, n INTEGER, x REAL, "
                      "flag BOOLEAN, data TEXT, raw BLOB, slug TEXT UNIQUE)")
                  .ok);
  // The six values bind to $1..$6. The object {"k":1} is stored as its JSON text, and true comes
  // back as true from the BOOLEAN column.
  auto inserted = execute("INSERT INTO t (title, n, x, flag, data, slug)\nVALUES ($1, $2, $3, $4, $5, $6)",
                          {"Meeting é", 42, 2.5, true, {{"k", 1}}, "abc"});
  ASSERT_TRUE(inserted.ok) << inserted.value;
  EXPECT_EQ(inserted.value, nlohmann::json::array({1, 1}));
  // A JSON null binds to title. The x'00ff' literal is read back later as the byte array [0,255],
  // while row 1's raw, never set, reads as null.
  ASSERT_TRUE(execute("INSERT INTO t (title, slug, raw) VALUES (?, ?, x'00ff')", {nullptr, "def"}).ok);
  auto rows = select("SELECT * FROM t WHERE slug = ?", {"abc"});
  ASSERT_TRUE(rows.ok) << rows.value;
  ASSERT_EQ(rows.value.size(), 1u);
  const auto& row = rows.value[0];
  EXPECT_EQ(row["id"], 1);
  EXPECT_EQ(row["title"], "Meeting é");
  EXPECT_EQ(row["n"], 42);
  EXPECT_EQ(row["x"], 2.5);
  EXPECT_EQ(row["flag"], true);
  EXPECT_EQ(row["data"], R"({"k":1})");
  EXPECT_TRUE(row["raw"].is_null());
  auto second = select("SELECT title, raw FROM t WHERE slug = ?", {"def"});
  EXPECT_TRUE(second.value[0]["title"].is_null());
  EXPECT_EQ(second.value[0]["raw"], nlohmann::json::array({0, 255}));
  // "$N" names its place in the list, wherever it stands in the text.
  auto swapped = select("SELECT $2 AS b, $1 AS a, $2 AS again", {"first", "second"});
  EXPECT_EQ(swapped.value, nlohmann::json::parse(R"([{"b":"second","a":"first","again":"second"}])"));
  // [0,2]: no row has slug "none", so nothing changes, and the last inserted id is still 2 from
  // the second insert.
  EXPECT_EQ(execute("UPDATE t SET title = ? WHERE slug = ?", {"Renamed", "none"}).value, nlohmann::json::array({0, 2}));
}

TEST_F(SqlPlugin, FailuresAreMessages) {
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:notes.db"}}).ok);
  ASSERT_TRUE(execute("CREATE TABLE u (slug TEXT UNIQUE)").ok);
  ASSERT_TRUE(execute("INSERT INTO u VALUES (?)", {"same"}).ok);
  // The duplicate fails, and SQLite's own constraint message is passed through in the error text.
  auto duplicate = execute("INSERT INTO u VALUES (?)", {"same"});
  EXPECT_FALSE(duplicate.ok);
  EXPECT_NE(duplicate.value.get<std::string>().find("UNIQUE constraint failed"), std::string::npos) << duplicate.value;
  // $2 has no value to bind, and this fails instead of binding null.
  EXPECT_FALSE(execute("INSERT INTO u VALUES ($1, $2)", {"one"}).ok);
  EXPECT_FALSE(execute("NOT SQL").ok);
  // A database that was never loaded gives this fixed message.
  EXPECT_EQ(call("plugin:sql|select", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}}).value,
            "database sqlite:other.db not loaded");
  // Refused at load: a name that climbs out of the folder, an absolute path, another scheme, and
  // an empty name.
  for (const char* name : {"sqlite:../escape.db", "sqlite:/tmp/abs.db", "postgres:x", "sqlite:"})
    EXPECT_FALSE(call("plugin:sql|load", {{"db", name}}).ok) << name;
  EXPECT_FALSE(std::filesystem::exists(folders.app_local_data.parent_path() / "escape.db"));
  EXPECT_TRUE(call("plugin:sql|close", {{"db", "sqlite:notes.db"}}).ok);
  // After close, the database is unknown again.
  EXPECT_FALSE(execute("SELECT 1").ok);
}

TEST_F(SqlPlugin, StatementsStayInTheirDatabaseFile) {
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:notes.db"}}).ok);
  ASSERT_TRUE(execute("CREATE TABLE w (n INTEGER)").ok);
  ASSERT_TRUE(execute("INSERT INTO w VALUES (7)").ok);
  const auto outside = root / "outside";
  std::filesystem::create_directories(outside);
  const auto inside = folders.app_local_data / "other.db";
  struct Case {
    std::string query;
    nlohmann::json values;
  };
  // Each case tries to reach a file other than notes.db: attach by literal, by URI, by bound
  // parameter, or in memory; an attach after a harmless first statement; VACUUM INTO by literal or
  // by parameter; and load_extension.
  const std::vector<Case> cases = {
      {"ATTACH DATABASE '" + (outside / "x.db").string() + "' AS x", nlohmann::json::array()},
      {"ATTACH '" + inside.string() + "' AS y", nlohmann::json::array()},
      {"ATTACH 'file:" + (outside / "u.db").string() + "?mode=rwc' AS u", nlohmann::json::array()},
      {"ATTACH ? AS p", {(outside / "p.db").string()}},
      {"ATTACH ':memory:' AS m", nlohmann::json::array()},
      {"SELECT 1; ATTACH '" + (outside / "later.db").string() + "' AS l", nlohmann::json::array()},
      {"VACUUM INTO '" + (outside / "v.db").string() + "'", nlohmann::json::array()},
      {"VACUUM main INTO ?", {(outside / "q.db").string()}},
      {"VACUUM INTO '" + inside.string() + "'", nlohmann::json::array()},
      {"SELECT load_extension('" + (outside / "lib.so").string() + "')", nlohmann::json::array()},
  };
  for (const auto& c : cases) EXPECT_FALSE(execute(c.query, c.values).ok) << c.query;
  // Nothing was created outside, and the would-be other.db inside the folder was not created
  // either.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(inside));
  // The database's own work goes on.
  EXPECT_TRUE(execute("VACUUM").ok);
  EXPECT_TRUE(execute("BEGIN; SAVEPOINT s; INSERT INTO w VALUES (8); RELEASE s; COMMIT").ok);
  EXPECT_EQ(select("SELECT n FROM w ORDER BY n").value, nlohmann::json::parse(R"([{"n":7},{"n":8}])"));
}

// What a page statement may not reach: process memory through a function that
// hands out or takes native pointers, settings of the whole process or of the
// file's format, and files beside its own.
TEST_F(SqlPlugin, RefusesStatementsThatReachBeyondTheirDatabase) {
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:notes.db"}}).ok);
  const auto outside = root / "outside";
  std::filesystem::create_directories(outside);
  struct Case {
    std::string query;
    std::string refusal;  // part of the error text
  };
  const std::vector<Case> cases = {
      {"SELECT fts3_tokenizer('simple')", "function fts3_tokenizer is not allowed"},
      {"SELECT fts3_tokenizer('evil', X'4141414141414141')", "function fts3_tokenizer is not allowed"},
      {"SELECT load_extension('" + (outside / "lib.so").string() + "')", "function load_extension is not allowed"},
      {"PRAGMA temp_store_directory = '" + outside.string() + "'", "PRAGMA temp_store_directory is not allowed"},
      {"PRAGMA writable_schema = 1", "PRAGMA writable_schema is not allowed"},
      {"PRAGMA journal_mode = OFF", "PRAGMA journal_mode is not allowed"},
      {"SELECT * FROM pragma_table_info('sqlite_master')", "PRAGMA table_info is not allowed"},
      {"ATTACH '" + (outside / "a.db").string() + "' AS a", "ATTACH is not allowed"},
  };
  for (const auto& c : cases) {
    auto answer = execute(c.query);
    EXPECT_FALSE(answer.ok) << c.query;
    // dump() quotes the error string, and find looks for the refusal text inside it.
    EXPECT_NE(answer.value.dump().find(c.refusal), std::string::npos) << c.query << ": " << answer.value;
  }
  // With the pointer refused, the tokenizer that would call through it is unknown.
  auto table = execute("CREATE VIRTUAL TABLE v USING fts3(a, tokenize=evil)");
  EXPECT_FALSE(table.ok);
  EXPECT_NE(table.value.dump().find("unknown tokenizer: evil"), std::string::npos) << table.value;
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // Full-text search with the built-in tokenizers still works.
  ASSERT_TRUE(execute("CREATE VIRTUAL TABLE f USING fts4(body, tokenize=porter)").ok);
  ASSERT_TRUE(execute("INSERT INTO f VALUES ('meeting notes')").ok);
  EXPECT_EQ(select("SELECT body FROM f WHERE f MATCH 'note'").value, nlohmann::json::parse(R"([{"body":"meeting notes"}])"));
}

// A query holding a NUL, or one whose end SQLite cannot parse past, answers at
// once and leaves the database to the calls after it.
TEST_F(SqlPlugin, QueriesWithANulAnswerAtOnce) {
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:notes.db"}}).ok);
  // Three queries: a lone NUL, a NUL after a complete statement, and a NUL before the semicolon.
  // The explicit length of 10 keeps each NUL inside the std::string.
  for (const std::string& query : {std::string(1, '\0'), std::string("SELECT 1;\0", 10), std::string("SELECT 1\0;", 10)}) {
    for (const char* command : {"plugin:sql|execute", "plugin:sql|select"}) {
      auto answer = call(command, {{"db", "sqlite:notes.db"}, {"query", query}, {"values", nlohmann::json::array()}});
      EXPECT_FALSE(answer.ok) << command;
      EXPECT_EQ(answer.value, "error returned from database: the query holds a NUL character") << command;
    }
  }
  // A plain select afterwards shows the database still answers normally.
  EXPECT_EQ(select("SELECT 2 AS n").value, nlohmann::json::parse(R"([{"n":2}])"));
}

// A select's answer is bounded while it is built: a huge value or an endless
// row source fails with a clear error instead of taking the machine's memory.
TEST_F(SqlPlugin, BoundsTheAnswerOfASelect) {
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:notes.db"}}).ok);
  // 64 MiB is 67108864 bytes.
  const std::string too_big = "error returned from database: the answer exceeds 64 MiB";
  const std::string too_many = "error returned from database: the answer exceeds 1000000 rows";
  struct Case {
    std::string query;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SELECT zeroblob(100000000) AS b", "error returned from database: string or blob too big"},
      {"SELECT zeroblob(40000000) AS b", too_big},
      {"SELECT randomblob(20000000) AS b", too_big},
      {"SELECT printf('%.*c', 20000000, char(1)) AS t", too_big},
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c", too_many},
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100) "
       "SELECT x, zeroblob(1000000) AS b FROM c",
       too_big},
  };
  for (const auto& c : cases) {
    auto answer = select(c.query);
    EXPECT_FALSE(answer.ok) << c.query;
    EXPECT_EQ(answer.value, c.error) << c.query;
  }
  // Below the bounds the answer is whole, and the text is the same JSON as before.
  auto blob = select("SELECT zeroblob(3) AS b, x'ff10' AS c, 'a\"\x01' AS t, 1.5 AS x, 1 AS d, 2 AS d");
  ASSERT_TRUE(blob.ok) << blob.value;
  EXPECT_EQ(blob.value, nlohmann::json::parse(R"([{"b":[0,0,0],"c":[255,16],"t":"a\"\u0001","x":1.5,"d":2}])"));
  // 100000 rows stays under the 1000000-row bound.
  auto many = select("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) SELECT x FROM c");
  ASSERT_TRUE(many.ok);
  EXPECT_EQ(many.value.size(), 100000u);
  EXPECT_EQ(many.value.back()["x"], 100000);
}

// A statement that never ends, with rows or without, is stopped after its
// budget of steps and leaves the database to the calls after it.
TEST_F(SqlPlugin, StopsAStatementThatNeverEnds) {
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:notes.db"}}).ok);
  // count(*) returns no row until the source ends, so only the step budget of 100000000 stops the
  // select case. The execute case is stopped by the same budget.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  const std::string stopped = "error returned from database: the statement ran beyond 100000000 steps";
  struct Case {
    const char* command;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"plugin:sql|select", endless + "SELECT count(*) AS n FROM c"},
      {"plugin:sql|execute", endless + "SELECT x FROM c"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, {{"db", "sqlite:notes.db"}, {"query", c.query}, {"values", nlohmann::json::array()}});
    EXPECT_FALSE(answer.ok) << c.command << " " << c.query;
    EXPECT_EQ(answer.value, stopped) << c.command << " " << c.query;
  }
  // The budget is the statement's own: the next one has it whole.
  EXPECT_EQ(select("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000) "
                   "SELECT count(*) AS n FROM c")
                .value,
            nlohmann::json::parse(R"([{"n":1000000}])"));
}

TEST_F(SqlPlugin, StatementsRunInTheOrderTheyWereSent) {
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:notes.db"}}).ok);
  ASSERT_TRUE(execute("CREATE TABLE v (n INTEGER)").ok);
  ASSERT_TRUE(execute("INSERT INTO v VALUES (0)").ok);
  // Sent back to back without waiting, as the page does when a save is
  // followed by the list's load: each select must see the update before it.
  std::vector<std::future<commands::CommandResult>> selects;
  // The 200 pairs go out without waiting on the fixture's two-thread runtime. Select i sees n == i
  // only if calls on one database run in the order they were sent.
  for (int i = 1; i <= 200; ++i) {
    send("plugin:sql|execute", {{"db", "sqlite:notes.db"}, {"query", "UPDATE v SET n = ?"}, {"values", {i}}});
    selects.push_back(
        send("plugin:sql|select",
             {{"db", "sqlite:notes.db"}, {"query", "SELECT n FROM v"}, {"values", nlohmann::json::array()}}));
  }
  for (int i = 1; i <= 200; ++i) {
    auto& future = selects[static_cast<std::size_t>(i - 1)];
    // Each future gets 20 seconds.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto rows = future.get();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(nlohmann::json::parse(rows->text), nlohmann::json::parse("[{\"n\":" + std::to_string(i) + "}]"));
  }
}

}  // namespace
}  // namespace plugins
