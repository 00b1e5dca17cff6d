// Prints a message of a given size to PDF and measures it, in one of two
// ways, so a script can run them side by side. Prints one line:
//
//   <way> <bytes> seconds S engine-cpu C engine-peak-max M engine-peak-sum T
//       engine-peak-together G client-peak P
//
// S: from the click on Print (the body shown) to the PDF in hand; C: CPU
// seconds of the web engine's processes; M and T: the largest peak resident
// memory of one of them and the sum of their peaks; G: the most they held
// at one time (read every 20 ms); P: the peak resident memory of this
// process, the client's own; all memory in MiB.
//
//   print_bench screen|reader BYTES OUT.pdf [paragraphs|lines|mixed]
//
// "reader": the real reader window (the tests' fake SDK and scripted print
// dialog), its Print button clicked, a PDF file chosen in the dialog; the
// time ends when the file is written. "screen": the body page on the screen
// printed as it is, at the printer's default margins (how the reader printed
// before its printout had a header of its own). The body: HTML paragraphs
// (the default); one paragraph of plain text whose lines are broken by line
// feeds and line separators; or "mixed": paragraphs with inline markup and
// non-ASCII text and a table every 50 paragraphs, which take the engine
// about twice as long per byte. Needs a display (xvfb-run -a). With
// PRINT_BENCH_PROCESSES set, each engine process's figures go to stderr;
// with PRINT_BENCH_DIALOG_MS, the reader's print dialog answers after that
// many milliseconds, and a second line gives the seconds from its answer
// to the PDF ("after-dialog").
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPrinter>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/reader/reader_pages.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "reader_fake.h"
#include "seam_fakes.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/seams.h"
#include "ui/reader/reader_web_view.h"
#include "ui/reader/reader_window.h"
#include "ui/window_dialogs.h"
#include "ui/window_layout.h"

namespace {

struct Process {
  long peakKiB = 0;
  long residentKiB = 0;
  double cpuSeconds = 0;
  long nice = 0;
  long niceSamples = 0, samples = 0;
};

// Every process below this one (the web engine's), or this one alone.
std::map<int, Process> Processes(bool engine) {
  std::map<int, int> parent;
  std::map<int, Process> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {};
  while (const dirent* e = readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Process p;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) p.peakKiB = std::atol(line.c_str() + 6);
      if (line.rfind("VmRSS:", 0) == 0) p.residentKiB = std::atol(line.c_str() + 6);
      if (line.rfind("PPid:", 0) == 0) parent[pid] = std::atoi(line.c_str() + 5);
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(stat, s);
    const size_t close = s.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(s.substr(close + 2));
      std::string f;
      long user = 0, system = 0;
      for (int i = 3; i <= 19 && fields >> f; ++i) {
        if (i == 14) user = std::atol(f.c_str());
        if (i == 15) system = std::atol(f.c_str());
        if (i == 19) p.nice = std::atol(f.c_str());
      }
      p.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    all[pid] = p;
  }
  closedir(proc);
  std::map<int, Process> found;
  const int self = getpid();
  if (!engine) {
    if (all.count(self) != 0) found[self] = all[self];
    return found;
  }
  for (const auto& [pid, p] : all) {
    int up = parent.count(pid) != 0 ? parent[pid] : 0;
    for (int depth = 0; depth < 8 && up > 1; ++depth) {
      if (up == self) {
        found[pid] = p;
        break;
      }
      up = parent.count(up) != 0 ? parent[up] : 0;
    }
  }
  return found;
}

// One paragraph of plain text up to the size, its lines broken by line
// feeds and line separators (U+2028) by turns.
std::string Lines(size_t bytes) {
  std::string body;
  for (int i = 0; body.size() < bytes; ++i)
    body += "line " + std::to_string(i) + " of one long paragraph of plain text" + (i % 2 != 0 ? "\u2028" : "\n");
  return body;
}

// Paragraphs of ordinary text up to the size; `mixed`: words in inline
// markup, non-ASCII words, and a small table after every 50 paragraphs.
std::string Body(size_t bytes, bool mixed) {
  static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit",     "amet",   "consectetur", "adipiscing",
                                       "elit",  "sed",   "do",    "eiusmod", "tempor", "incididunt",  "labore"};
  static const char* const kOther[] = {"Grüße", "naïve", "façade", "Ελληνικά", "кириллица", "日本語", "Zürich"};
  std::string body = "<html><head><title>Bench</title><style>p { margin: 0 0 8px 0; }</style></head><body>";
  uint32_t seed = 1;
  for (int paragraph = 1; body.size() < bytes; ++paragraph) {
    body += "<p>";
    for (int i = 0; i < 80; ++i) {
      seed = seed * 1103515245u + 12345u;
      const char* word = kWords[(seed >> 16) % 14];
      if (!mixed) {
        body += word;
      } else {
        switch ((seed >> 8) % 8) {
          case 0: body += std::string("<b>") + word + "</b>"; break;
          case 1: body += std::string("<i>") + word + "</i>"; break;
          case 2: body += std::string("<span style=\"color:#336699\">") + word + "</span>"; break;
          case 3: body += std::string("<a href=\"https://example.localhost/") + word + "\">" + word + "</a>"; break;
          case 4: body += kOther[(seed >> 4) % 7]; break;
          default: body += word;
        }
      }
      body += ' ';
    }
    body += "</p>\n";
    if (mixed && paragraph % 50 == 0) {
      body += "<table border=\"1\" cellpadding=\"2\"><tr><th>Posten</th><th>Menge</th><th>Preis €</th></tr>";
      for (int row = 0; row < 4; ++row)
        body += "<tr><td>Artikel " + std::to_string(paragraph + row) + " – Größe M</td><td>" + std::to_string(row + 1) +
                "</td><td>" + std::to_string(9 + row) + ",95</td></tr>";
      body += "</table>\n";
    }
  }
  return body + "</body></html>";
}

std::string BodyOfKind(const std::string& kind, size_t bytes) {
  if (kind == "lines") return Lines(bytes);
  return Body(bytes, kind == "mixed");
}

struct Peaks {
  long engineMax = 0, engineSum = 0, engineTogether = 0, client = 0;
  double engineCpu = 0;
};

// The highest readings of every engine process seen: a process that has
// ended (a print's own page goes with its print) keeps its last ones.
std::map<int, Process>& Seen() {
  static std::map<int, Process> seen;
  return seen;
}

// The most the engine's processes held at one time (read every 20 ms).
long& TogetherKiB() {
  static long together = 0;
  return together;
}

// Guards the readings: the sampler reads on a thread of its own.
std::mutex& SampleMutex() {
  static std::mutex mutex;
  return mutex;
}

void Sample() {
  const std::map<int, Process> now = Processes(true);
  std::lock_guard<std::mutex> lock(SampleMutex());
  long together = 0;
  for (const auto& [pid, p] : now) together += p.residentKiB;
  TogetherKiB() = std::max(TogetherKiB(), together);
  for (const auto& [pid, p] : now) {
    Process& seen = Seen()[pid];
    seen.peakKiB = std::max(seen.peakKiB, p.peakKiB);
    seen.cpuSeconds = std::max(seen.cpuSeconds, p.cpuSeconds);
    seen.nice = std::max(seen.nice, p.nice);
    ++seen.samples;
    if (p.nice > 0) ++seen.niceSamples;
  }
}

Peaks MeasurePeaks() {
  Sample();
  std::lock_guard<std::mutex> lock(SampleMutex());
  Peaks peaks;
  for (const auto& [pid, p] : Seen()) {
    peaks.engineMax = std::max(peaks.engineMax, p.peakKiB);
    peaks.engineSum += p.peakKiB;
    peaks.engineCpu += p.cpuSeconds;
  }
  for (const auto& [pid, p] : Processes(false)) peaks.client = p.peakKiB;
  peaks.engineTogether = TogetherKiB();
  if (getenv("PRINT_BENCH_PROCESSES") != nullptr)
    for (const auto& [pid, p] : Seen())
      std::fprintf(stderr, "process %d peak %ld MiB cpu %.2f nice %ld in %ld of %ld\n", pid, p.peakKiB / 1024,
                   p.cpuSeconds, p.nice, p.niceSamples, p.samples);
  return peaks;
}

// Reads the engine's processes every 20 ms while it lives, on a thread of
// its own: a reading walks all of /proc, and on the main thread it would
// hold up the reader's own steps, the more the busier the machine.
class Sampler {
 public:
  Sampler()
      : thread_([this] {
          while (!stop_) {
            Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Report(const std::string& way, size_t bytes, double seconds, const Peaks& p) {
  std::printf(
      "%s %zu seconds %.2f engine-cpu %.2f engine-peak-max %ld engine-peak-sum %ld engine-peak-together %ld "
      "client-peak %ld\n",
      way.c_str(), bytes, seconds, p.engineCpu, p.engineMax / 1024, p.engineSum / 1024, p.engineTogether / 1024,
      p.client / 1024);
  std::fflush(stdout);
}

// The body view on its own, printed as it is.
int PrintScreen(QApplication& app, const std::string& body, size_t bytes, const std::string& out) {
  std::string folder = zf::getTempPath() + "print_bench_XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return 1;
  folder += "/";
  zc::MessageValues values;
  values.subject = "Quarterly report";
  values.sender = "Erika Muster";
  values.senderAddress = "erika@example.localhost";
  values.recipient = "alice@example.localhost";
  values.creationDate = "2020/05/07 09:30:00";
  values.body = body;
  zc::PageInputs inputs;
  inputs.language = "en";
  inputs.folder = folder;
  zc::ReaderPages pages = zc::BuildMessagePages(
      values, inputs, [](int64_t, const std::string&) { return false; }, nullptr);
  zc::CompleteMessagePages(values, "zovafyHeaderBench000", &pages);
  if (!zc::WritePageFiles(folder, "bench0", &pages)) return 1;
  zc::SetReaderWebFolder(folder);

  QWidget window;
  window.resize(700, 500);
  auto* view = new zc::ReaderWebView(&window);
  view->setGeometry(10, 10, 680, 480);
  window.show();
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const QPageLayout printerLayout = printer.pageLayout();

  QElapsedTimer clock;
  Sampler sampler;
  int result = 1;
  bool started = false;
  QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool ok) {
    if (started) return;
    started = true;
    if (!ok) {
      std::fprintf(stderr, "the body page did not load\n");
      app.exit(1);
      return;
    }
    // As a user would click a while after the message shows.
    QTimer::singleShot(500, [&] {
      clock.start();
      view->page()->printToPdf(
          [&](const QByteArray& pdf) {
            const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
            QFile file(QString::fromStdString(out));
            if (!pdf.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size()) result = 0;
            file.close();
            Report("screen", bytes, seconds, MeasurePeaks());
            app.quit();
          },
          printerLayout);
    });
  });
  view->loadFile(pages.bodyFile);
  app.exec();
  zf::whackFile(folder);
  return result;
}

// The tests' print dialog, answered after `ms` milliseconds, as a user who
// takes that long to choose; `answered` is when it gave its answer.
class SlowDialogs : public zc_test::RecordingDialogs {
 public:
  explicit SlowDialogs(int ms) : ms_(ms) {}
  bool Print(const std::string& title, zc::PrintTarget& target) override {
    if (ms_ > 0) {
      QEventLoop wait;
      QTimer::singleShot(ms_, &wait, &QEventLoop::quit);
      wait.exec();
    }
    answered.start();
    return RecordingDialogs::Print(title, target);
  }
  QElapsedTimer answered;

 private:
  int ms_;
};

// The reader window as the user has it, with the SDK and the print dialog
// of the tests.
int PrintThroughReader(QApplication& app, const std::string& root, const std::string& body, size_t bytes,
                       const std::string& out) {
  fakesdk::Reset();
  readerfake::UseSampleMessage();
  readerfake::Current().headers["Subject"] = "Quarterly report";
  readerfake::Current().fileList.clear();
  readerfake::Current().attachments.clear();
  readerfake::Current().body = body;
  readerfake::Bind();
  const char* dialogMs = getenv("PRINT_BENCH_DIALOG_MS");
  SlowDialogs dialogs(dialogMs != nullptr ? std::atoi(dialogMs) : 0);
  dialogs.paths = {out};
  zc_test::RecordingLauncher launcher;
  zc::SetDialogs(&dialogs);
  zc::SetLauncher(&launcher);

  zc::ClientContext ctx;
  zc::ClientSettings& s = ctx.settings;
  s.zovafyServer = "https://provider.localhost";
  s.zovafyProviderName = "Test Provider";
  s.zovafyUsername = "alice";
  s.language = "en";
  s.readerLeft = 20;
  s.readerTop = 30;
  ctx.customisation.ClientHeader = "<PROVIDER> reader";
  ctx.customisation.DisableUpdate = 1;
  zc::SetWindowProcedures({});
  zc::SetReaderActions({});
  const std::string file = root + "/message.zgf";
  readerfake::WriteMessageFile(file, "Type=zovamail\nFileCount=0\nRecipient=alice@example.localhost\n");
  ctx.parameters.Set("i", file);

  QElapsedTimer clock;
  Sampler sampler;
  bool clicked = false, done = false;
  int result = 1;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    zc::ReaderWindow* w = zc::ReaderWindow::Current();
    if (w == nullptr || done) return;
    if (!clicked) {
      if (!w->pagesLoaded()) return;
      clicked = true;
      // As a user would click a while after the message shows.
      QTimer::singleShot(500, [&, w] {
        clock.start();
        w->Print();
      });
      return;
    }
    struct stat st {};
    if (!clock.isValid() || w->printing() || stat(out.c_str(), &st) != 0) return;
    done = true;
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    result = st.st_size > 0 ? 0 : 1;
    Report("reader", bytes, seconds, MeasurePeaks());
    if (dialogMs != nullptr) {
      std::printf("reader %zu after-dialog %.2f\n", bytes, static_cast<double>(dialogs.answered.elapsed()) / 1000.0);
      std::fflush(stdout);
    }
    w->Close();
  });
  poll.start();
  zc::zovafyOpen(ctx);
  poll.stop();
  (void)app;
  if (!done) std::fprintf(stderr, "the reader did not print\n");
  zc::SetDialogs(nullptr);
  zc::SetLauncher(nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s screen|reader BYTES OUT.pdf [paragraphs|lines|mixed]\n", argv[0]);
    return 2;
  }
  const std::string kind = argc == 5 ? argv[4] : "paragraphs";
  const std::string way = argv[1];
  const size_t bytes = static_cast<size_t>(std::atoll(argv[2]));
  const std::string out = std::filesystem::absolute(argv[3]).string();
  // The reader's print is done when the file is there.
  std::filesystem::remove(out);
  if (way != "screen" && way != "reader") return 2;
  if (kind != "paragraphs" && kind != "lines" && kind != "mixed") return 2;
  // A HOME, TMPDIR and runtime folder of the run's own, as the tests have:
  // the reader keeps its settings and private folder there.
  std::string root = "/tmp/print_bench_root_XXXXXX";
  if (mkdtemp(root.data()) == nullptr) return 1;
  for (const char* sub : {"/home", "/tmp", "/runtime"}) std::filesystem::create_directories(root + sub);
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  const std::string body = BodyOfKind(kind, bytes);
  int result = 1;
  {
    zc::ConfigureWindowSystem();
    QApplication app(argc, argv);
    zc::LoadClientCatalog("en");
    result = way == "screen" ? PrintScreen(app, body, bytes, out) : PrintThroughReader(app, root, body, bytes, out);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}
