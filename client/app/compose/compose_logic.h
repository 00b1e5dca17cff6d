// The compose window's rules that need no window: the reminder periods, the
// editor's starting text, the title, the connectivity check against the
// provider and how a contacts result joins a recipient field.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "services/client_text_ids.h"
#include "services/client_context.h"

namespace zc {

// What the user wrote in the compose window, as the window holds it.
struct ComposeFields {
  std::string recipients;      // the recipient field as typed
  std::string copyRecipients;  // the carbon-copy field as typed
  std::string subject;
  std::string body;  // the editor's whole text
  int64_t reminderIndex = 2;
  int64_t days = 3;                      // ReminderDays(reminderIndex)
  std::vector<std::string> attachments;  // full paths in row order
};

// The reminder combo box: six entries (Reminder1Day to Reminder10Days),
// index 2 first.
constexpr int64_t kReminderEntries = 6;
constexpr int64_t kDefaultReminderIndex = 2;
// The text of an entry (0 to kReminderEntries - 1).
Text ReminderText(int64_t index);
// Days of an entry: 1, 2, 3, 5, 7, 10; any other index counts as 3.
int64_t ReminderDays(int64_t index);
// The first entry whose text's leading number equals the days; -1 for none.
int64_t ReminderIndexForDays(int64_t days);

// The editor's text: body and signature, each turned into plain text when it
// is HTML, joined by a line feed.
std::string ComposeEditorText(const std::string& body, const std::string& signature);

// The customisation's ClientHeader with <VERSION>, <YEAR> and <PROVIDER>
// filled.
std::string ComposeTitle(const std::string& header, const std::string& version, int year, const std::string& provider);

// Server + "/" (unless it ends with one) + "connCheck.html"; "" without a
// server.
std::string ConnectivityCheckUrl(const std::string& server);
// The check before the window opens: without a server nothing is asked and
// the result is true; else one GET of the check page through the SDK on a
// session of its own (with the server's proxy), freed at once. False when the
// answer is empty.
bool ComposeConnectivityCheck(const ClientContext& ctx);

// A contacts result put into a field: after "; " when the field holds text,
// else the whole field; an empty result leaves the field as it is.
std::string AppendAddresses(const std::string& field, const std::string& addresses);

}  // namespace zc
