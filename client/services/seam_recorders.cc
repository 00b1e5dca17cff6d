#include "services/seam_recorders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/files.h"

namespace zc {
namespace {

const char* IconName(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::None: return "none";
    case DialogIcon::Info: return "info";
    case DialogIcon::Warning: return "warning";
    case DialogIcon::Error: return "error";
    case DialogIcon::Question: return "question";
  }
  return "none";
}

const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::Ok: return "ok";
    case Answer::Cancel: return "cancel";
    case Answer::Yes: return "yes";
    case Answer::No: return "no";
  }
  return "cancel";
}

zf::Json Strings(const std::vector<std::string>& texts) {
  zf::Json array = zf::Json::array();
  for (const auto& t : texts) array.push_back(t);
  return array;
}

}  // namespace

void JsonLineSink::Write(const zf::Json& line) {
  // Texts that are not valid UTF-8 are recorded with replacement characters.
  const std::string text = line.dump(-1, ' ', false, zf::Json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(text);
  if (path_.empty()) return;
  const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  zf::WriteAll(fd, text + "\n");
  close(fd);
}

std::vector<std::string> JsonLineSink::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

RecordingDialogs::RecordingDialogs(JsonLineSink* sink, std::vector<std::string> answers)
    : sink_(sink), answers_(answers.begin(), answers.end()) {}

void RecordingDialogs::AddAnswer(std::string answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(std::move(answer));
}

bool RecordingDialogs::NextAnswer(std::string* answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (answers_.empty()) return false;
  *answer = std::move(answers_.front());
  answers_.pop_front();
  return true;
}

void RecordingDialogs::Message(const std::string& title, const std::string& text, DialogIcon icon) {
  sink_->Write({{"seam", "dialog"}, {"kind", "message"}, {"title", title}, {"text", text}, {"icon", IconName(icon)}});
}

Answer RecordingDialogs::Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons,
                             Answer defaultAnswer, DialogIcon icon) {
  Answer answer = defaultAnswer;
  std::string scripted;
  if (NextAnswer(&scripted)) {
    for (Answer b : buttons)
      if (scripted == AnswerName(b)) answer = b;
  }
  zf::Json names = zf::Json::array();
  for (Answer b : buttons) names.push_back(AnswerName(b));
  sink_->Write({{"seam", "dialog"},
                {"kind", "ask"},
                {"title", title},
                {"text", text},
                {"buttons", names},
                {"default", AnswerName(defaultAnswer)},
                {"icon", IconName(icon)},
                {"answer", AnswerName(answer)}});
  return answer;
}

std::string RecordingDialogs::OpenFile(const std::string& title, const std::string& folder, const std::string& filter) {
  std::string answer;
  NextAnswer(&answer);
  sink_->Write({{"seam", "dialog"},
                {"kind", "open_file"},
                {"title", title},
                {"folder", folder},
                {"filter", filter},
                {"answer", answer}});
  return answer;
}

std::vector<std::string> RecordingDialogs::OpenFiles(const std::string& title, const std::string& folder,
                                                     const std::string& filter) {
  std::string answer;
  NextAnswer(&answer);
  std::vector<std::string> files;
  size_t pos = 0;
  while (!answer.empty() && pos <= answer.size()) {
    const size_t end = std::min(answer.find('\n', pos), answer.size());
    if (end > pos) files.push_back(answer.substr(pos, end - pos));
    pos = end + 1;
  }
  sink_->Write({{"seam", "dialog"},
                {"kind", "open_files"},
                {"title", title},
                {"folder", folder},
                {"filter", filter},
                {"answer", Strings(files)}});
  return files;
}

std::string RecordingDialogs::SaveFile(const std::string& title, const std::string& path, const std::string& filter) {
  std::string answer;
  NextAnswer(&answer);
  sink_->Write({{"seam", "dialog"},
                {"kind", "save_file"},
                {"title", title},
                {"path", path},
                {"filter", filter},
                {"answer", answer}});
  return answer;
}

std::string RecordingDialogs::Folder(const std::string& title, const std::string& folder) {
  std::string answer;
  NextAnswer(&answer);
  sink_->Write({{"seam", "dialog"}, {"kind", "folder"}, {"title", title}, {"folder", folder}, {"answer", answer}});
  return answer;
}

std::string RecordingDialogs::Input(const std::string& title, const std::string& label, const std::string& value,
                                    bool secret, bool* ok) {
  std::string answer;
  const bool answered = NextAnswer(&answer) && !answer.empty();
  if (ok != nullptr) *ok = answered;
  // A secret entry's answer is not written down.
  sink_->Write({{"seam", "dialog"},
                {"kind", "input"},
                {"title", title},
                {"label", label},
                {"value", secret ? std::string() : value},
                {"secret", secret},
                {"answered", answered},
                {"answer", secret ? std::string() : answer}});
  return answered ? answer : std::string();
}

bool RecordingDialogs::Print(const std::string& title, PrintTarget& target) {
  std::string answer;
  NextAnswer(&answer);
  sink_->Write({{"seam", "dialog"},
                {"kind", "print"},
                {"title", title},
                {"printer", target.Printer()},
                {"file", target.OutputFile()},
                {"answer", answer}});
  if (answer.empty()) return false;
  if (answer.compare(0, 8, "printer:") == 0)
    target.SetPrinter(answer.substr(8));
  else
    target.SetOutputFile(answer);
  return true;
}

bool RecordingLauncher::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  sink_->Write({{"seam", "launcher"}, {"kind", "start"}, {"argv", Strings(argv)}, {"env", Strings(env)}});
  if (argv.empty() || argv[0].empty()) return false;
  return starter_ != nullptr ? starter_->Start(argv, env) : true;
}

int RecordingLauncher::Run(const std::vector<std::string>& argv, std::string* output,
                           const std::vector<std::string>& env, size_t maxOutput) {
  sink_->Write({{"seam", "launcher"}, {"kind", "run"}, {"argv", Strings(argv)}, {"env", Strings(env)}});
  if (runner_ == nullptr) {
    if (output != nullptr) output->clear();
    return -1;
  }
  return runner_->Run(argv, output, env, maxOutput);
}

bool InstallTestRecorderFromEnvironment() {
#if ZOVAFY_TEST_HOOKS
  const char* path = std::getenv("ZOVAFY_TEST_RECORD");
  if (path == nullptr || *path == '\0') return false;
  std::vector<std::string> answers;
  if (const char* a = std::getenv("ZOVAFY_TEST_ANSWERS"); a != nullptr && *a != '\0') {
    zf::JsonDocPtr doc(zf::JSONParse(a));
    if (doc && doc->is_array())
      for (const auto& item : *doc)
        if (item.is_string()) answers.push_back(item.get<std::string>());
  }
  // Installed for the rest of the process.
  static JsonLineSink sink(path);
  static RecordingDialogs dialogs(&sink, answers);
  static Launcher* real = &CurrentLauncher();
  static RecordingLauncher launcher(&sink, real, nullptr);
  SetDialogs(&dialogs);
  SetLauncher(&launcher);
  return true;
#else
  return false;
#endif
}

}  // namespace zc
