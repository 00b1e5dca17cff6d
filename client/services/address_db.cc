#include "services/address_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"

namespace zc {
namespace {

constexpr const char* kDatabaseName = "zovafy_db.dat";
// Another running client may be writing for a moment.
constexpr int kBusyTimeoutMs = 1000;

struct DatabaseState {
  sqlite3* db = nullptr;
  std::string path;
};

DatabaseState& Database() {
  static DatabaseState state;
  return state;
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string DatabaseError(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? message : "";
}

// The statement with the values bound in order; null on failure.
Statement Prepare(sqlite3* db, const char* sql, const std::vector<std::string>& values) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  Statement statement(raw);
  for (size_t i = 0; i < values.size(); ++i) {
    if (sqlite3_bind_text(raw, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      return nullptr;
  }
  return statement;
}

// Runs a statement that returns no rows of interest; false on failure (the
// database's error text is then current).
bool Run(sqlite3* db, const char* sql, const std::vector<std::string>& values = {}) {
  Statement statement = Prepare(db, sql, values);
  if (!statement) return false;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

// The text as a LIKE pattern that matches only itself, for ESCAPE '\'.
std::string LikeLiteral(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// Replaces the list with the first column of every row the query returns.
int64_t LoadAddresses(const char* proc, const char* sql, const std::vector<std::string>& values,
                      std::vector<std::string>& list) {
  sqlite3* db = Database().db;
  if (db == nullptr) return 0;
  list.clear();
  Statement statement = Prepare(db, sql, values);
  int rc = SQLITE_ERROR;
  if (statement) {
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
      const int size = sqlite3_column_bytes(statement.get(), 0);
      list.emplace_back(text != nullptr ? std::string(text, static_cast<size_t>(size)) : std::string());
    }
  }
  if (rc != SQLITE_DONE) {
    ZF_LOGP(zf::kCrit, proc, "Failed to query zovafy database (" + DatabaseError(db) + ")");
    list.clear();
    return 0;
  }
  return static_cast<int64_t>(list.size());
}

}  // namespace

std::vector<std::string>& MailAddressList() {
  static std::vector<std::string> list;
  return list;
}

bool InitClientDatabase() {
  DatabaseState& state = Database();
  if (state.db != nullptr && !state.path.empty()) return true;

  const std::string path = zf::GetAppDataDir() + kDatabaseName;
  if (!zf::FileSize(path)) {  // missing, or a folder of that name
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ZF_LOG(zf::kCrit, "Failed to create zovafy database file at " + path);
      return false;
    }
    close(fd);
    ZF_LOG(zf::kInfo, "Created zovafy database file at " + path);
  }

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ZF_LOG(zf::kCrit, "Failed to open zovafy database file at " + path + " (" +
                          (db != nullptr ? DatabaseError(db) : std::string("out of memory")) + ")");
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);

  if (!Run(db, "SELECT COUNT(*) FROM tblmailaddresses")) {
    // Anything but a missing table (damage, a lock, a foreign file) makes
    // the creation fail as well; the probe's error then says why.
    const bool missing = sqlite3_errcode(db) == SQLITE_ERROR;
    const std::string probeError = DatabaseError(db);
    if (!Run(db, "CREATE TABLE tblmailaddresses (address CHAR(255) PRIMARY KEY)")) {
      ZF_LOG(zf::kCrit, "Failed to create tblmailaddresses (" + (missing ? DatabaseError(db) : probeError) + ")");
      sqlite3_close(db);
      return false;
    }
  }
  state.db = db;
  state.path = path;
  return true;
}

void PushMailaddressToDatabase(const std::string& address, std::vector<std::string>& list) {
  sqlite3* db = Database().db;
  if (db == nullptr) return;
  const std::string stored = zf::LowerCaseUtf8(zf::TrimBlanks(address));
  list.push_back(stored);
  if (!Run(db, "INSERT OR IGNORE INTO tblmailaddresses (address) VALUES (?)", {stored}))
    ZF_LOG(zf::kCrit, "Failed to insert tblmailaddresses entry (" + DatabaseError(db) + ")");
}

int64_t LoadMailaddressesFromDatabase(std::vector<std::string>& list) {
  return LoadAddresses(__func__, "SELECT * FROM tblmailaddresses", {}, list);
}

int64_t SearchMailaddressesInDatabase(const std::string& search, std::vector<std::string>& list) {
  if (search.empty()) return LoadAddresses(__func__, "SELECT * FROM tblmailaddresses ORDER BY address", {}, list);
  if (search.find('%') == std::string::npos)
    return LoadAddresses(__func__, "SELECT * FROM tblmailaddresses WHERE address LIKE ? ESCAPE '\\' ORDER BY address",
                         {"%" + LikeLiteral(search) + "%"}, list);
  return LoadAddresses(__func__, "SELECT * FROM tblmailaddresses WHERE address LIKE ? ORDER BY address", {search},
                       list);
}

bool DeleteMailaddressesFromDatabase(const std::vector<std::string>& addresses) {
  sqlite3* db = Database().db;
  if (db == nullptr) return false;
  if (addresses.empty()) return true;
  bool ok = Run(db, "BEGIN IMMEDIATE");
  if (ok) {
    for (const auto& address : addresses) {
      ok = Run(db, "DELETE FROM tblmailaddresses WHERE address = ?", {address});
      if (!ok) break;
    }
    if (ok) ok = Run(db, "COMMIT");
  }
  if (!ok) {
    const std::string error = DatabaseError(db);
    if (!sqlite3_get_autocommit(db)) Run(db, "ROLLBACK");
    ZF_LOG(zf::kCrit, "Failed to query zovafy database (" + error + ")");
    return false;
  }
  return true;
}

void CloseClientDatabase() {
  DatabaseState& state = Database();
  if (state.db != nullptr) sqlite3_close_v2(state.db);
  state.db = nullptr;
  state.path.clear();
}

}  // namespace zc
