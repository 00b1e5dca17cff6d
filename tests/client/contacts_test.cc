// The contacts dialog over a real SQLite file in the private user folder:
// searches whose text looks like SQL or LIKE patterns, deleting chosen rows
// after the question, what each way of ending returns, and files that are
// damaged, foreign or locked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <iterator>

#include "app/compose/contacts_logic.h"
#include "common/files.h"
#include "common/log.h"
#include "services/address_db.h"
#include "services/client_texts.h"
#include "support/window_test_env.h"
#include "ui/compose/contacts_dialog.h"

namespace contacts_test {
namespace {

using Rows = std::vector<std::string>;

std::string DatabasePath() { return zf::GetAppDataDir() + "zovafy_db.dat"; }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A connection of its own, as another client or a check from outside.
class Outside {
 public:
  Outside() { sqlite3_open_v2(DatabasePath().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr); }
  ~Outside() { sqlite3_close(db_); }
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  Rows Addresses() {
    Rows rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT address FROM tblmailaddresses ORDER BY address", -1, &st, nullptr) != SQLITE_OK)
      return {"<no table>"};
    while (sqlite3_step(st) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

const Rows kBook = {"o'brien@pub.ie",    "a_b@x.org",         "axb@x.org", "anna@site.org",
                    "back\\slash@x.com", "jürgen@exämple.de", "zed@x.com", "x');@drop.com"};

Rows Shown(const zc::ContactsDialog& d) {
  Rows rows;
  for (int i = 0; i < d.addressList()->topLevelItemCount(); ++i)
    rows.push_back(d.addressList()->topLevelItem(i)->text(0).toStdString());
  return rows;
}
void Select(const zc::ContactsDialog& d, const Rows& addresses) {
  d.addressList()->clearSelection();
  for (int i = 0; i < d.addressList()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = d.addressList()->topLevelItem(i);
    if (std::find(addresses.begin(), addresses.end(), item->text(0).toStdString()) != addresses.end())
      item->setSelected(true);
  }
}

class Contacts : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    zc::LoadClientCatalog("en");
    zc::CloseClientDatabase();
    unlink(DatabasePath().c_str());
    ASSERT_TRUE(zc::InitClientDatabase());
    Rows pushed;
    for (const auto& a : kBook) zc::PushMailaddressToDatabase(a, pushed);
  }
  void TearDown() override {
    zc::CloseClientDatabase();
    zc::MailAddressList().clear();
  }
};

TEST_F(Contacts, SearchesMatchLiterallyUnlessTheyHoldAPercentSign) {
  struct Case {
    std::string search;
    Rows found;
  };
  const Case cases[] = {
      {"",
       {"a_b@x.org", "anna@site.org", "axb@x.org", "back\\slash@x.com", "jürgen@exämple.de", "o'brien@pub.ie",
        "x');@drop.com", "zed@x.com"}},
      {"o'brien", {"o'brien@pub.ie"}},
      {"O'BRIEN", {"o'brien@pub.ie"}},
      {"a_b", {"a_b@x.org"}},  // not axb
      {"%.org", {"a_b@x.org", "anna@site.org", "axb@x.org"}},
      {"a_b%", {"a_b@x.org", "axb@x.org"}},  // with "%" the pattern is the user's own
      {"\\", {"back\\slash@x.com"}},
      {"x'); DELETE FROM tblmailaddresses; --", {}},
      {"x');", {"x');@drop.com"}},
      {"ämple", {"jürgen@exämple.de"}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(zc::FillContactsList(c.search), static_cast<int64_t>(c.found.size()));
    EXPECT_EQ(zc::MailAddressList(), c.found);
  }
  // Nothing of the table was changed by any search.
  EXPECT_EQ(Outside().Addresses().size(), kBook.size());
}

TEST_F(Contacts, TypingInTheSearchFieldFiltersTheListAndSelectsTheFirstRow) {
  zc::ContactsDialog dialog(zc::kUnchangedPosition, zc::kUnchangedPosition);
  ASSERT_TRUE(dialog.IsOpen());
  EXPECT_EQ(dialog.window()->pos(), QPoint(100, 100));
  EXPECT_EQ(dialog.window()->windowTitle(), "Contacts");
  EXPECT_EQ(dialog.window()->focusWidget(), dialog.searchField());
  EXPECT_EQ(Shown(dialog).size(), kBook.size());
  QTest::keyClicks(dialog.searchField(), "x'); DELETE FROM tblmailaddresses; --");
  EXPECT_TRUE(Shown(dialog).empty());
  dialog.searchField()->clear();
  QTest::keyClicks(dialog.searchField(), "%.org");
  EXPECT_EQ(Shown(dialog), (Rows{"a_b@x.org", "anna@site.org", "axb@x.org"}));
  EXPECT_EQ(dialog.Selected(), (Rows{"a_b@x.org"}));
  EXPECT_EQ(Outside().Addresses().size(), kBook.size());
}

TEST_F(Contacts, DeleteRemovesExactlyTheChosenRowsAfterYes) {
  zc::ContactsDialog dialog(10, 10);
  const Rows chosen = {"a_b@x.org", "o'brien@pub.ie", "x');@drop.com"};

  // No: nothing changes.
  Select(dialog, chosen);
  dialogs.answers = {zc::Answer::No};
  QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "OK");
  EXPECT_EQ(dialogs.shown[0].text,
            "Do you really want to delete the e-mail address(es) a_b@x.org, o'brien@pub.ie, x');@drop.com?");
  EXPECT_EQ(Outside().Addresses().size(), kBook.size());

  // Yes: exactly those three are gone, the list shows the rest.
  dialogs.answers = {zc::Answer::Yes};
  QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
  const Rows rest = {"anna@site.org", "axb@x.org", "back\\slash@x.com", "jürgen@exämple.de", "zed@x.com"};
  EXPECT_EQ(Outside().Addresses(), rest);
  EXPECT_EQ(Shown(dialog), rest);

  // With nothing selected nothing is asked.
  dialog.addressList()->clearSelection();
  dialogs.shown.clear();
  QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(Outside().Addresses(), rest);
}

TEST_F(Contacts, EachWayOfEndingReturnsItsResult) {
  struct Case {
    const char* name;
    std::function<void(zc::ContactsDialog&)> end;
    std::string result;
  };
  const Case cases[] = {
      {"OK", [](zc::ContactsDialog& d) { QTest::mouseClick(d.okButton(), Qt::LeftButton); },
       "anna@site.org; o'brien@pub.ie; zed@x.com"},
      {"Return", [](zc::ContactsDialog& d) { QTest::keyClick(d.searchField(), Qt::Key_Return); },
       "anna@site.org; o'brien@pub.ie; zed@x.com"},
      {"double click",
       [](zc::ContactsDialog& d) {
         QTreeWidget* list = d.addressList();
         const QRect r = list->visualItemRect(list->topLevelItem(1));
         // As a user's double click arrives: a click, then the double click.
         QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
         QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
       },
       // The click selects the row under it.
       "anna@site.org"},
      {"Escape", [](zc::ContactsDialog& d) { QTest::keyClick(d.searchField(), Qt::Key_Escape); }, ""},
      {"Close", [](zc::ContactsDialog& d) { QTest::mouseClick(d.closeButton(), Qt::LeftButton); }, ""},
      {"window closed", [](zc::ContactsDialog& d) { d.window()->close(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::ContactsDialog dialog(10, 10);
    // Rows in list order, whatever order they were picked in.
    Select(dialog, {"zed@x.com", "anna@site.org", "o'brien@pub.ie"});
    QTimer::singleShot(0, [&] { c.end(dialog); });
    EXPECT_EQ(dialog.Run(), c.result);
    EXPECT_FALSE(dialog.IsOpen());
  }
}

TEST_F(Contacts, ShowContactsOverTheActiveWindowAndBackAgain) {
  QWidget owner;
  owner.show();
  owner.activateWindow();
  QApplication::setActiveWindow(&owner);
  QTimer::singleShot(0, [&owner] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "contactsDialog" || !w->isVisible()) continue;
      EXPECT_EQ(w->parentWidget(), &owner);
      EXPECT_EQ(w->pos(), QPoint(30, 40));
      EXPECT_TRUE(static_cast<QDialog*>(w)->isModal());
      QTest::mouseClick(w->findChild<QPushButton*>("ok"), Qt::LeftButton);
    }
  });
  EXPECT_EQ(zc::ShowContacts(30, 40), "a_b@x.org");
}

class BrokenContacts : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    zc::LoadClientCatalog("en");
    zc::CloseClientDatabase();
    unlink(DatabasePath().c_str());
    zf::SetLogLevel(zf::kVerb);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& line) { log_ += line + "\n"; });
  }
  void TearDown() override {
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(zf::kLogOff);
    zc::CloseClientDatabase();
    unlink(DatabasePath().c_str());
  }
  std::string log_;
};

TEST_F(BrokenContacts, ForeignOrDamagedFilesListNothingAndStayAsTheyWere) {
  const std::string cases[] = {
      "this is not a database at all, just text\n",
      std::string("SQLite format 3\0", 16) + std::string(4080, '\x5a'),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 20));
    zc::CloseClientDatabase();
    { std::ofstream(DatabasePath(), std::ios::binary | std::ios::trunc) << bytes; }
    zc::ContactsDialog dialog(10, 10);
    EXPECT_EQ(dialog.addressList()->topLevelItemCount(), 0);
    QTest::keyClicks(dialog.searchField(), "a");
    dialogs.shown.clear();
    QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(dialogs.shown.empty());
    QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.okButton(), Qt::LeftButton); });
    EXPECT_EQ(dialog.Run(), "");
    EXPECT_EQ(ReadBytes(DatabasePath()), bytes);
  }
  EXPECT_THAT(log_, testing::HasSubstr("Failed to")) << log_;
}

TEST_F(BrokenContacts, ALockedDatabaseKeepsItsRowsAndTheDialogStaysOpen) {
  ASSERT_TRUE(zc::InitClientDatabase());
  Rows pushed;
  for (const char* a : {"one@x.org", "two@x.org", "o'three@x.org"}) zc::PushMailaddressToDatabase(a, pushed);
  zc::ContactsDialog dialog(10, 10);
  Outside other;
  ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
  Select(dialog, {"one@x.org", "o'three@x.org"});
  dialogs.answers = {zc::Answer::Yes};
  QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
  EXPECT_TRUE(dialog.IsOpen());
  EXPECT_THAT(log_, testing::HasSubstr("Failed to query zovafy database")) << log_;
  ASSERT_TRUE(other.Exec("COMMIT"));
  EXPECT_EQ(other.Addresses(), (Rows{"o'three@x.org", "one@x.org", "two@x.org"}));
  EXPECT_EQ(Shown(dialog).size(), 3u);
}

}  // namespace
}  // namespace contacts_test
