// The address database against real SQLite files in a private user folder:
// what is stored, what searches find, what deletes remove, and that damaged,
// foreign or locked files are reported and left as they were.
#include "services/address_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log.h"
#include "temp_dir.h"

namespace address_db_test {
namespace {

using Rows = std::vector<std::string>;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A second connection, as another running client would hold one.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  ~OtherConnection() { sqlite3_close(db_); }
  bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  // Every stored address, sorted; {"<error>"} when the table cannot be read.
  Rows Addresses() {
    Rows rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT address FROM tblmailaddresses ORDER BY address", -1, &st, nullptr) != SQLITE_OK)
      return {"<error>"};
    while (sqlite3_step(st) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

class AddressDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.path().empty());
    setenv("HOME", home_.path().c_str(), 1);
    mkdir(folder_.c_str(), 0700);
    zf::SetLogLevel(zf::kVerb);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& line) { log_ += line + "\n"; });
  }
  void TearDown() override {
    zc::CloseClientDatabase();
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(zf::kLogOff);
  }

  // Opens the database and stores these addresses.
  void Store(const Rows& addresses) {
    ASSERT_TRUE(zc::InitClientDatabase()) << log_;
    Rows list;
    for (const auto& a : addresses) zc::PushMailaddressToDatabase(a, list);
  }

  TempDir home_{"zc_addr_"};
  std::string folder_ = home_.path() + "/.zovafy";
  std::string path_ = folder_ + "/zovafy_db.dat";
  std::string log_;
};

TEST_F(AddressDb, StoresTrimmedLowerCaseOnceAndListsEveryPush) {
  ASSERT_TRUE(zc::InitClientDatabase());
  EXPECT_THAT(log_, testing::HasSubstr("INFO: InitClientDatabase(")) << log_;
  EXPECT_THAT(log_, testing::HasSubstr("Created zovafy database file at " + path_)) << log_;

  Rows list = {"kept@before.de"};
  for (const char* a : {"Bob@Example.com ", "bob@example.com", "O'Brien@Irl.IE",
                        " M\xC3\x9C"
                        "LLER@Beispiel.de"})
    zc::PushMailaddressToDatabase(a, list);
  EXPECT_EQ(list, (Rows{"kept@before.de", "bob@example.com", "bob@example.com", "o'brien@irl.ie",
                        "m\xC3\xBCller@beispiel.de"}));
  EXPECT_EQ(OtherConnection(path_).Addresses(),
            (Rows{"bob@example.com", "m\xC3\xBCller@beispiel.de", "o'brien@irl.ie"}));

  EXPECT_EQ(zc::LoadMailaddressesFromDatabase(list), 3);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (Rows{"bob@example.com", "m\xC3\xBCller@beispiel.de", "o'brien@irl.ie"}));
  EXPECT_THAT(log_, testing::Not(testing::HasSubstr("CRIT"))) << log_;
}

// The contacts dialog's search field: plain texts match literally, a text
// with "%" is the pattern itself, and no text changes the statement.
TEST_F(AddressDb, SearchFindsTheRightRowsAndNeverChangesTheTable) {
  const Rows all = {"50%off@shop.com",  "a_b@x.com",      "axb@x.com",  "back\\slash@x.de",
                    "news@site.org.uk", "o'brien@irl.ie", "plain@x.de", "team@site.org"};
  Store({"team@site.org", "plain@x.de", "o'brien@irl.ie", "news@site.org.uk", "back\\slash@x.de", "axb@x.com",
         "a_b@x.com", "50%off@shop.com"});
  const struct {
    std::string search;
    Rows found;
  } cases[] = {
      {"", all},
      {"o'brien", {"o'brien@irl.ie"}},
      {"O'BRIEN", {"o'brien@irl.ie"}},
      {"'", {"o'brien@irl.ie"}},
      {"a_b", {"a_b@x.com"}},
      {"a_b%", {"a_b@x.com", "axb@x.com"}},
      {"%.org", {"team@site.org"}},
      {"50%", {"50%off@shop.com"}},
      {"%", all},
      {"\\", {"back\\slash@x.de"}},
      {"x'); DELETE FROM tblmailaddresses; --", {}},
      {"x\"; DROP TABLE tblmailaddresses; --", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    Rows list = {"stale"};
    EXPECT_EQ(zc::SearchMailaddressesInDatabase(c.search, list), static_cast<int64_t>(c.found.size()));
    EXPECT_EQ(list, c.found);
  }
  EXPECT_EQ(OtherConnection(path_).Addresses(), all);
  EXPECT_THAT(log_, testing::Not(testing::HasSubstr("CRIT"))) << log_;
}

TEST_F(AddressDb, DeleteRemovesExactlyTheSelectedRows) {
  Store({"keep1@x.de", "o'brien@irl.ie", "keep2@x.de", "back\\slash@x.de", "m\xC3\xBCller@x.de", "keep3@x.de"});
  EXPECT_TRUE(zc::DeleteMailaddressesFromDatabase({}));
  EXPECT_EQ(zc::DeleteMailaddressesFromDatabase(
                {"o'brien@irl.ie", "back\\slash@x.de", "m\xC3\xBCller@x.de", "') OR 1=1; --", "keep%"}),
            1);
  EXPECT_EQ(OtherConnection(path_).Addresses(), (Rows{"keep1@x.de", "keep2@x.de", "keep3@x.de"}));
}

TEST_F(AddressDb, NothingHappensWhileTheDatabaseIsClosed) {
  Store({"a@x.de"});
  zc::CloseClientDatabase();
  Rows list = {"untouched"};
  zc::PushMailaddressToDatabase("b@x.de", list);
  EXPECT_EQ(zc::LoadMailaddressesFromDatabase(list), 0);
  EXPECT_EQ(zc::SearchMailaddressesInDatabase("", list), 0);
  EXPECT_FALSE(zc::DeleteMailaddressesFromDatabase({"a@x.de"}));
  EXPECT_EQ(list, Rows{"untouched"});
  EXPECT_EQ(OtherConnection(path_).Addresses(), Rows{"a@x.de"});
}

TEST_F(AddressDb, OpeningTwiceKeepsTheOpenDatabase) {
  Store({"a@x.de"});
  EXPECT_TRUE(zc::InitClientDatabase());
  Rows list;
  EXPECT_EQ(zc::LoadMailaddressesFromDatabase(list), 1);
}

TEST_F(AddressDb, FolderOfTheDatabaseNameFailsAndLeavesItClosed) {
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  EXPECT_FALSE(zc::InitClientDatabase());
  EXPECT_THAT(log_, testing::HasSubstr("CRIT: InitClientDatabase(")) << log_;
  EXPECT_THAT(log_, testing::HasSubstr("Failed to create zovafy database file at " + path_ + "\n")) << log_;
  Rows list = {"untouched"};
  EXPECT_EQ(zc::LoadMailaddressesFromDatabase(list), 0);
  EXPECT_EQ(list, Rows{"untouched"});
}

TEST_F(AddressDb, FileWithoutTheTableGainsIt) {
  for (bool emptyFile : {true, false}) {
    SCOPED_TRACE(emptyFile ? "empty file" : "database with another table");
    std::remove(path_.c_str());
    if (emptyFile) {
      WriteBytes(path_, "");
    } else {
      OtherConnection other(path_);
      ASSERT_TRUE(other.Exec("CREATE TABLE other (x); INSERT INTO other VALUES ('kept');"));
    }
    Store({"a@x.de"});
    EXPECT_EQ(OtherConnection(path_).Addresses(), Rows{"a@x.de"});
    EXPECT_THAT(log_, testing::Not(testing::HasSubstr("Created zovafy database file"))) << log_;
    zc::CloseClientDatabase();
  }
  OtherConnection other(path_);
  EXPECT_TRUE(other.Exec("SELECT x FROM other"));
}

TEST_F(AddressDb, ForeignOrDamagedFileIsRefusedAndLeftAsItWas) {
  // A real database with enough rows for several pages, then damaged.
  {
    OtherConnection other(path_);
    ASSERT_TRUE(other.Exec("CREATE TABLE tblmailaddresses (address CHAR(255) PRIMARY KEY)"));
    ASSERT_TRUE(
        other.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                   "INSERT INTO tblmailaddresses SELECT 'user' || i || '@example.org' FROM n"));
  }
  const std::string good = ReadBytes(path_);
  ASSERT_GT(good.size(), 8192u);
  std::string damaged = good;
  std::fill(damaged.begin() + 4096, damaged.begin() + 8192, '\xA5');

  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"text file", std::string(3000, 'x'), "(file is not a database)"},
      {"damaged pages", damaged, "(database disk image is malformed)"},
      {"cut short", good.substr(0, 100), "(database disk image is malformed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    WriteBytes(path_, c.bytes);
    EXPECT_FALSE(zc::InitClientDatabase());
    EXPECT_THAT(log_, testing::HasSubstr("Failed to create tblmailaddresses " + std::string(c.error))) << log_;
    Rows list = {"untouched"};
    zc::PushMailaddressToDatabase("new@x.de", list);
    EXPECT_EQ(list, Rows{"untouched"});
    EXPECT_EQ(ReadBytes(path_), c.bytes);
  }
}

// Another client holding the database locked: each operation waits briefly,
// then fails with a log line, and nothing stored is lost.
TEST_F(AddressDb, LockedDatabaseFailsCleanlyAndLosesNothing) {
  Store({"a@x.de", "b@x.de"});
  zc::CloseClientDatabase();
  OtherConnection other(path_);
  ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
  EXPECT_FALSE(zc::InitClientDatabase());
  EXPECT_THAT(log_, testing::HasSubstr("Failed to create tblmailaddresses (database is locked)")) << log_;
  ASSERT_TRUE(other.Exec("COMMIT"));

  ASSERT_TRUE(zc::InitClientDatabase());
  ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
  Rows list;
  zc::PushMailaddressToDatabase("C@x.de", list);
  EXPECT_EQ(list, Rows{"c@x.de"});
  EXPECT_THAT(log_, testing::HasSubstr("Failed to insert tblmailaddresses entry (database is locked)")) << log_;
  EXPECT_FALSE(zc::DeleteMailaddressesFromDatabase({"a@x.de"}));
  EXPECT_EQ(zc::LoadMailaddressesFromDatabase(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_THAT(log_, testing::HasSubstr("Failed to query zovafy database (database is locked)")) << log_;
  ASSERT_TRUE(other.Exec("COMMIT"));

  EXPECT_EQ(zc::SearchMailaddressesInDatabase("", list), 2);
  EXPECT_EQ(list, (Rows{"a@x.de", "b@x.de"}));
}

TEST_F(AddressDb, FailedQueryEmptiesTheList) {
  Store({"a@x.de"});
  ASSERT_TRUE(OtherConnection(path_).Exec("DROP TABLE tblmailaddresses"));
  Rows list = {"stale"};
  EXPECT_EQ(zc::LoadMailaddressesFromDatabase(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_THAT(log_, testing::HasSubstr("CRIT: LoadMailaddressesFromDatabase(")) << log_;
  EXPECT_THAT(log_, testing::HasSubstr("Failed to query zovafy database (no such table: tblmailaddresses)")) << log_;
}

}  // namespace
}  // namespace address_db_test
