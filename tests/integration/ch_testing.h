// Helpers for tests against a real ClickHouse server, as started by
// `eval "$(scripts/clickhouse start "$dir")"` (scripts/test does this).
//
//   class LoadTest : public chtest::ServerTest {};   // server, conn(), fresh db()
//   TEST_F(LoadTest, Reads) {
//     ASSERT_TRUE(chtest::CreateEventsTable(addr(), db()));
//     chtest::EventRow e;
//     e.timestamp = ...; e.service = "api"; e.is_error = 1;
//     ASSERT_TRUE(chtest::InsertEvents(addr(), db(), {e}));
//     ...
//   }
//
// Without VELDER_CLICKHOUSE_ADDR a test that needs the server is skipped
// with a message saying how to start one, or fails when CI=true.
#ifndef VELDER_TESTS_INTEGRATION_CH_TESTING_H_
#define VELDER_TESTS_INTEGRATION_CH_TESTING_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clickhouse/client.h"
#include "util/context.h"
#include "util/error.h"
#include "util/time.h"

extern char** environ;

namespace chtest {

inline constexpr char kNoServerMessage[] =
    "no ClickHouse server (VELDER_CLICKHOUSE_ADDR is unset); start one with: "
    "eval \"$(scripts/clickhouse start $(mktemp -d))\"";

// The test server's host:port from VELDER_CLICKHOUSE_ADDR; empty when unset.
inline std::string ServerAddr() {
  const char* v = std::getenv("VELDER_CLICKHOUSE_ADDR");
  return v ? std::string(v) : std::string();
}

// Under CI=true a missing server fails the test instead of skipping it.
inline bool InCI() {
  const char* v = std::getenv("CI");
  return v && std::string_view(v) == "true";
}

// In a test body or SetUp: declares `std::string var` holding the server
// address, or ends the test (skipped; failed under CI=true) without one.
#define CHTEST_REQUIRE_SERVER(var)                              \
  std::string var = ::chtest::ServerAddr();                     \
  if (var.empty()) {                                            \
    if (::chtest::InCI()) FAIL() << ::chtest::kNoServerMessage; \
    GTEST_SKIP() << ::chtest::kNoServerMessage;                 \
  }

// A path inside the source tree, e.g. RepoPath("scripts/clickhouse").
inline std::string RepoPath(std::string_view rel) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / rel).string();
}

// Opens a connection to the server with the test user (default, no password).
inline util::Result<std::unique_ptr<clickhouse::Conn>> Connect(
    const std::string& addr, const std::string& database = "default",
    util::Duration timeout = 60 * util::kSecond) {
  return clickhouse::Open(util::Context::WithTimeout(timeout),
                          clickhouse::Options{addr, database, "default", ""});
}

// A database name no other test (or test process) uses.
inline std::string UniqueDatabaseName(std::string_view prefix = "velder_test") {
  static std::atomic<int> counter{0};
  std::random_device rd;
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "%08x", unsigned(rd()));
  return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
         "_" + suffix;
}

inline util::Status CreateDatabase(clickhouse::Conn& conn, const std::string& name) {
  return conn.Exec(util::Context::WithTimeout(60 * util::kSecond),
                   "CREATE DATABASE " + clickhouse::QuoteIdentifier(name));
}

inline util::Status DropDatabase(clickhouse::Conn& conn, const std::string& name) {
  return conn.Exec(util::Context::WithTimeout(60 * util::kSecond),
                   "DROP DATABASE IF EXISTS " + clickhouse::QuoteIdentifier(name));
}

// Creates the event table normalized_events in `database` from
// scripts/normalized_events.sql.
inline util::Status CreateEventsTable(const std::string& addr, const std::string& database) {
  std::ifstream f(RepoPath("scripts/normalized_events.sql"));
  if (!f) return util::Fail("cannot read " + RepoPath("scripts/normalized_events.sql"));
  std::stringstream ddl;
  ddl << f.rdbuf();
  auto conn = Connect(addr, database);
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->Exec(util::Context::WithTimeout(60 * util::kSecond), ddl.str());
}

// Appends s as one TabSeparated field.
inline void AppendTSVField(std::string* out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\':
        out->append("\\\\");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\0':
        out->append("\\0");
        break;
      default:
        out->push_back(c);
    }
  }
}

// Inserts TabSeparated rows (fields escaped with AppendTSVField, one row
// per line) into database.table through clickhouse-client; `columns`, when
// given, lists the columns the fields are for ("a, b").
inline util::Status InsertTSV(const std::string& addr, const std::string& database,
                              const std::string& table, std::string_view tsv,
                              const std::string& columns = "") {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return util::Fail("bad server address " + addr);
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::string query = "INSERT INTO " + clickhouse::QuoteIdentifier(table) +
                      (columns.empty() ? "" : " (" + columns + ")") + " FORMAT TabSeparated";
  const char* bin = std::getenv("CLICKHOUSE_CLIENT");
  std::string client = bin ? bin : "clickhouse-client";
  std::vector<std::string> args = {client,       "--host", host,      "--port", port,
                                   "--database", database, "--query", query};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  char err_path[] = "/tmp/chtest-insert-XXXXXX";
  int err_fd = ::mkstemp(err_path);
  if (err_fd < 0) return util::Fail("mkstemp failed");
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ::close(err_fd);
    ::unlink(err_path);
    return util::Fail("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], 0);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, client.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[0]);
  ::close(err_fd);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    ::unlink(err_path);
    return util::Fail("cannot run " + client + ": " + std::strerror(rc));
  }
  // A client that dies early must fail the insert, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  bool written = true;
  while (!tsv.empty()) {
    ssize_t n = ::write(pipe_fds[1], tsv.data(), tsv.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    tsv.remove_prefix(size_t(n));
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream ef(err_path);
  std::stringstream err;
  err << ef.rdbuf();
  ::unlink(err_path);
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return util::Fail("clickhouse-client insert failed: " + err.str());
  }
  return {};
}

// One row of normalized_events, fields in the table's column order.
struct EventRow {
  util::Time timestamp;  // stored with whole seconds
  std::string service, release, kind, source;
  uint8_t is_error = 0;
  uint16_t status_code = 0;
  std::string span_name, route, exception_type, message_normalized, pattern_signature;
  uint8_t is_timeout = 0, is_cancellation = 0, is_retry = 0;
  std::string span_id, parent_span_id, peer_ip, ua_class, user_agent, trace_id;
};

// Inserts rows into database.normalized_events.
inline util::Status InsertEvents(const std::string& addr, const std::string& database,
                                 const std::vector<EventRow>& rows) {
  std::string tsv;
  auto field = [&tsv](std::string_view s) {
    AppendTSVField(&tsv, s);
    tsv.push_back('\t');
  };
  auto num = [&tsv](uint64_t v) {
    tsv += std::to_string(v);
    tsv.push_back('\t');
  };
  for (const EventRow& e : rows) {
    // Unix seconds, so that the server's time zone does not matter.
    tsv += std::to_string(e.timestamp.unix_sec);
    tsv.push_back('\t');
    field(e.service);
    field(e.release);
    field(e.kind);
    field(e.source);
    num(e.is_error);
    num(e.status_code);
    field(e.span_name);
    field(e.route);
    field(e.exception_type);
    field(e.message_normalized);
    field(e.pattern_signature);
    num(e.is_timeout);
    num(e.is_cancellation);
    num(e.is_retry);
    field(e.span_id);
    field(e.parent_span_id);
    field(e.peer_ip);
    field(e.ua_class);
    field(e.user_agent);
    AppendTSVField(&tsv, e.trace_id);
    tsv.push_back('\n');
  }
  return InsertTSV(addr, database, "normalized_events", tsv);
}

// A fixture for tests that need the server: SetUp applies the skip/fail
// rule, creates a fresh database and opens a connection to it; TearDown
// drops the database.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CHTEST_REQUIRE_SERVER(addr);
    addr_ = addr;
    db_ = UniqueDatabaseName();
    auto admin = Connect(addr_);
    ASSERT_TRUE(admin) << admin.error().text;
    auto st = CreateDatabase(**admin, db_);
    ASSERT_TRUE(st) << st.error().text;
    created_ = true;
    auto conn = Connect(addr_, db_);
    ASSERT_TRUE(conn) << conn.error().text;
    conn_ = std::move(*conn);
  }

  void TearDown() override {
    conn_.reset();
    if (!created_) return;
    auto admin = Connect(addr_);
    if (admin) (void)DropDatabase(**admin, db_);
  }

  const std::string& addr() const { return addr_; }
  const std::string& db() const { return db_; }
  clickhouse::Conn& conn() { return *conn_; }

 private:
  std::string addr_, db_;
  bool created_ = false;
  std::unique_ptr<clickhouse::Conn> conn_;
};

}  // namespace chtest

#endif  // VELDER_TESTS_INTEGRATION_CH_TESTING_H_
