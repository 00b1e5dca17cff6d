// The compose-prefill mode from the command line to the compose window: the
// arguments are parsed and dispatched as the program does, and the real
// window opens on the offscreen platform with what the mode prefilled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QTreeWidget>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/compose/compose_prefill.h"
#include "app/mode_dispatch.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/strings.h"
#include "fake_sdk.h"
#include "services/client_context.h"
#include "services/address_db.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/settings.h"
#include "support/window_test_env.h"
#include "ui/compose/compose_window.h"

namespace compose_prefill_mode_test {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string B64(const std::string& text) { return zf::Base64EncodeBytes(text); }

class ComposePrefillMode : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    zc::LoadClientCatalog("en");
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    context.deviceKey = fakesdk::kMachineCode;
    context.settings = zc::ClientSettings();
    context.customisation = zc::CustomisationPreferences();
    folder_ = zf::getTempPath() + "prefill_mode/";
    mkdir(folder_.c_str(), 0700);
    // The window as the mode opens it, read and closed again.
    zc::WindowProcedures procedures;
    procedures.compose = [this](zc::ClientContext&) {
      ++windows_;
      prefill_ = zc::CurrentComposePrefill();
      zc::ComposeWindow window(context, zc::CurrentComposePrefill());
      EXPECT_TRUE(window.IsOpen());
      fields_ = window.Fields();
      reminderText_ = window.reminderBox()->currentText().toStdString();
      listRows_ = window.attachmentList()->topLevelItemCount();
      return 0;
    };
    zc::SetWindowProcedures(procedures);
  }
  void TearDown() override {
    zc::SetWindowProcedures({});
    zc::CurrentComposePrefill() = zc::ComposePrefill();
    context.parameters.Clear();
    zc::CloseClientDatabase();
  }

  // Parses and runs the arguments as the program's entry does.
  void Run(const std::vector<std::string>& args) {
    context.parameters.Clear();
    zc::ParseCommandLine(context.parameters, args);
    zc::DropUnfinishedValues(context.parameters);
    const zc::ModeChoice choice = zc::SelectMode(context.parameters);
    ASSERT_EQ(choice.mode, zc::Mode::kComposePrefill);
    EXPECT_EQ(zc::RunMode(context, choice), 0);
  }

  std::string folder_;
  int windows_ = 0;
  zc::ComposePrefill prefill_;
  zc::ComposeFields fields_;
  std::string reminderText_;
  int listRows_ = -1;
};

TEST_F(ComposePrefillMode, CommandLineValuesFillEveryFieldOfTheWindow) {
  const std::string body = folder_ + "body.txt", a = folder_ + "a.pdf", b = folder_ + "b c.txt";
  WriteFile(body, "First line\r\nSecond line");
  WriteFile(a, "pdf");
  WriteFile(b, "text");
  const std::string windowsBody = "First line<br>\nSecond line";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string subject, recipients;
    int64_t days;
    std::string reminder;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      // Positional files are no attachments of -P.
      {"all options",
       {"-P", "-i", body, "-s", "  Offer #CM#2#CM# ", "-r", "a@b.org;c@d.org", "-d", "7", a},
       "Offer \"2\"",
       "a@b.org;c@d.org",
       7,
       "7 days",
       {}},
      {"days 0", {"-P", "-i", body, "-s", "S", "-d", "0"}, "S", "", 3, "3 days", {}},
      {"days 100", {"-P", "-i", body, "-s", "S", "-d", "100"}, "S", "", 3, "3 days", {}},
      {"days not a number", {"-P", "-i", body, "-s", "S", "-d", "soon"}, "S", "", 3, "3 days", {}},
      {"no days", {"-P", "-i", body, "-s", "S"}, "S", "", 3, "3 days", {}},
      // -d followed by another option has no days: the default; a negative
      // number after it is below 1 day.
      {"days before an option", {"-P", "-i", body, "-d", "-s", "S"}, "S", "", 3, "3 days", {}},
      {"days before a flag", {"-P", "-i", body, "-s", "S", "-d", "-v"}, "S", "", 3, "3 days", {}},
      {"days before a mode", {"-P", "-i", body, "-s", "S", "-d", "-D"}, "S", "", 3, "3 days", {}},
      {"days before an unknown letter", {"-P", "-i", body, "-s", "S", "-d", "-x"}, "S", "", 3, "3 days", {}},
      {"days before a double dash", {"-P", "-i", body, "-s", "S", "-d", "--5"}, "S", "", 3, "3 days", {}},
      {"days negative", {"-P", "-i", body, "-s", "S", "-d", "-1"}, "S", "", 3, "3 days", {}},
      {"days negative two digits", {"-P", "-i", body, "-s", "S", "-d", "-10"}, "S", "", 3, "3 days", {}},
      // An option followed by another one has no value, never "1".
      {"subject and recipients before an option", {"-P", "-s", "-r", "-i", body, "-d", "7"}, "", "", 7, "7 days", {}},
      // Each value is decoded once: a subject that is itself Base64 stays so.
      {"base64 values",
       {"-P", "-b", "-i", B64(body), "-s", B64("SGk="), "-r", B64("grüße@x.org"), "-d", "5"},
       "SGk=",
       "grüße@x.org",
       5,
       "5 days",
       {}},
      {"base64 subject with quotes",
       {"-P", "-b", "-i", B64(body), "-s", B64(" Grüße #CM#x#CM# ")},
       "Grüße \"x\"",
       "",
       3,
       "3 days",
       {}},
      // The legacy form: positional values, then the attachments.
      {"legacy form", {"/COMPOSE", body, "Offer", "a@b.org", "10", a, b}, "Offer", "a@b.org", 10, "10 days", {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows_ = 0;
    Run(c.args);
    ASSERT_EQ(windows_, 1);
    EXPECT_EQ(prefill_.body, windowsBody);
    EXPECT_EQ(prefill_.subject, c.subject);
    EXPECT_EQ(prefill_.recipients, c.recipients);
    EXPECT_EQ(prefill_.days, c.days);
    EXPECT_EQ(prefill_.attachments.empty(), c.files.empty()) << prefill_.attachments;

    EXPECT_EQ(fields_.subject, c.subject);
    EXPECT_EQ(fields_.recipients, c.recipients);
    EXPECT_EQ(fields_.days, c.days);
    EXPECT_EQ(reminderText_, c.reminder);
    EXPECT_EQ(fields_.attachments, c.files);
    EXPECT_EQ(listRows_, static_cast<int>(c.files.size()));
    // The editor shows the body as text: each line break of the file is
    // one line break there (blanks after it do not matter).
    EXPECT_EQ(zf::ReplaceString(fields_.body, "\n ", "\n").rfind("First line\nSecond line\n", 0), 0u) << fields_.body;
  }
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace compose_prefill_mode_test
