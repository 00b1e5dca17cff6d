// Imports a session export text in a process of its own and uses it:
//   e2e_import_probe CA_FILE EXPORT_FILE request|logout
// "request" makes an encrypted request with an encrypted answer; "logout"
// logs the imported session out. Prints one JSON line: the import's code,
// the request's code and the user the provider saw.
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/json.h"
#include "common/utf.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "protocol/request.h"
#include "session/session.h"
#include "zovafy2.h"

extern "C" ZfSession zovafySetSession(ZfText exportText);
extern "C" int64_t zovafySetCACertFile(ZfText path);
extern "C" int64_t zovafyLogout(ZfSession session);
extern "C" int64_t zovafyFreeSession(ZfSession session);
extern "C" int64_t zovafyLastError();

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  zovafySetCACertFile(zf::Utf8ToUtf16(argv[1]).c_str());
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  zf::Json report = zf::Json::object();
  ZfSession s = zovafySetSession(zf::Utf8ToUtf16(ss.str()).c_str());
  report["import"] = s != nullptr ? 0 : zovafyLastError();
  if (s != nullptr && std::string(argv[3]) == "request") {
    zf::sdk::SessionObj* session = zf::sdk::FindSession(s);
    zf::JsonDocPtr answer;
    zf::sdk::Trap<int64_t>("probe", 0, [&] {
      answer = zf::sdk::getEncodedResponse(*session, R"({"answer":"encrypted","probe":1})", "echo", 1, 1, "", "");
      return int64_t{1};
    });
    report["request"] = zovafyLastError();
    report["user"] = answer ? zf::JSONGetString(answer.get(), "user", "") : "";
  }
  if (s != nullptr && std::string(argv[3]) == "logout") zovafyLogout(s);
  if (s != nullptr) {
    // Freed as an exported session, so freeing sends no "disconnect" of its own.
    zf::sdk::FindSession(s)->exported = 1;
    zovafyFreeSession(s);
  }
  std::cout << zf::JSONToText(report) << std::endl;
  return 0;
}
