// Prints a message of a given size to PDF the way the reader does, and the
// way the reader printed before its printout was laid out anew (the body
// view's page as it is, with its hidden print header), in one program, so a
// script can run both side by side. Prints one line:
//
//   <way> <bytes> seconds S engine-cpu C engine-peak-max M engine-peak-sum T
//
// S: from the click on Print (the body shown) to the PDF in hand; C: CPU
// seconds of the web engine's processes; M and T: the largest peak resident
// memory of one of them and the sum of their peaks, in MiB.
//
//   print_bench screen|layout|layout-same-margins BYTES OUT.pdf [paragraphs|lines]
//
// "screen": the page on the screen printed as it is, at the printer's
// default margins (the earlier way); "layout": MessagePrinter at the
// margins the reader gives a PDF file now; "layout-same-margins": the same
// at the earlier margins. The body: HTML paragraphs (the default), or one
// paragraph of plain text whose lines are broken by line feeds and line
// separators. Needs a display (xvfb-run -a).
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/reader/reader_pages.h"
#include "common/files.h"
#include "services/client_texts.h"
#include "ui/reader/message_printer.h"
#include "ui/reader/reader_web_view.h"
#include "ui/window_dialogs.h"
#include "ui/window_layout.h"

namespace {

struct Process {
  long peakKiB = 0;
  double cpuSeconds = 0;
};

// The web engine's processes: every descendant of this one.
std::map<int, Process> EngineProcesses() {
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
      for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) user = std::atol(f.c_str());
        if (i == 15) system = std::atol(f.c_str());
      }
      p.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    all[pid] = p;
  }
  closedir(proc);
  std::map<int, Process> engine;
  const int self = getpid();
  for (const auto& [pid, p] : all) {
    int up = parent.count(pid) != 0 ? parent[pid] : 0;
    for (int depth = 0; depth < 8 && up > 1; ++depth) {
      if (up == self) {
        engine[pid] = p;
        break;
      }
      up = parent.count(up) != 0 ? parent[up] : 0;
    }
  }
  return engine;
}

// One paragraph of plain text up to the size, its lines broken by line
// feeds and line separators (U+2028) by turns.
std::string Lines(size_t bytes) {
  std::string body;
  for (int i = 0; body.size() < bytes; ++i)
    body += "line " + std::to_string(i) + " of one long paragraph of plain text" + (i % 2 != 0 ? "\u2028" : "\n");
  return body;
}

// Paragraphs of ordinary text up to the size.
std::string Body(size_t bytes) {
  static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit",     "amet",   "consectetur", "adipiscing",
                                       "elit",  "sed",   "do",    "eiusmod", "tempor", "incididunt",  "labore"};
  std::string body = "<html><head><title>Bench</title><style>p { margin: 0 0 8px 0; }</style></head><body>";
  uint32_t seed = 1;
  while (body.size() < bytes) {
    body += "<p>";
    for (int i = 0; i < 80; ++i) {
      seed = seed * 1103515245u + 12345u;
      body += kWords[(seed >> 16) % 14];
      body += ' ';
    }
    body += "</p>\n";
  }
  return body + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s screen|layout|layout-same-margins BYTES OUT.pdf [paragraphs|lines]\n", argv[0]);
    return 2;
  }
  const bool lines = argc == 5 && std::string(argv[4]) == "lines";
  const std::string way = argv[1];
  const size_t bytes = static_cast<size_t>(std::atoll(argv[2]));
  const std::string out = argv[3];
  if (way != "screen" && way != "layout" && way != "layout-same-margins") return 2;
  zc::ConfigureWindowSystem();
  QApplication app(argc, argv);
  zc::LoadClientCatalog("en");

  std::string folder = zf::getTempPath() + "print_bench_XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return 1;
  folder += "/";
  zc::MessageValues values;
  values.subject = "Quarterly report";
  values.sender = "Erika Muster";
  values.senderAddress = "erika@example.localhost";
  values.recipient = "alice@example.localhost";
  values.creationDate = "2020/05/07 09:30:00";
  values.body = lines ? Lines(bytes) : Body(bytes);
  zc::PageInputs inputs;
  inputs.language = "en";
  inputs.folder = folder;
  zc::ReaderPages pages = zc::BuildMessagePages(
      values, inputs, [](int64_t, const std::string&) { return false; }, nullptr);
  zc::CompleteMessagePages(values, "zovafyHeaderBench000", &pages);
  if (!zc::WritePageFiles(folder, "bench0", &pages)) return 1;
  zc::SetReaderWebFolder(folder);

  // The body view as the reader shows it.
  QWidget window;
  window.resize(700, 500);
  auto* view = new zc::ReaderWebView(&window);
  view->setGeometry(10, 10, 680, 480);
  window.show();

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(out));
  const QPageLayout printerLayout = printer.pageLayout();
  zc::MessagePrinter layoutPrinter(view->page(), pages.printHeaderTable, pages.printHeaderId);

  QElapsedTimer clock;
  int result = 1;
  auto done = [&](const QByteArray& pdf) {
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    long peakMax = 0, peakSum = 0;
    double cpu = 0;
    for (const auto& [pid, p] : EngineProcesses()) {
      peakMax = std::max(peakMax, p.peakKiB);
      peakSum += p.peakKiB;
      cpu += p.cpuSeconds;
    }
    QFile file(QString::fromStdString(out));
    if (!pdf.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size()) result = 0;
    file.close();
    std::printf("%s %zu seconds %.2f engine-cpu %.2f engine-peak-max %ld engine-peak-sum %ld\n", way.c_str(), bytes,
                seconds, cpu, peakMax / 1024, peakSum / 1024);
    std::fflush(stdout);
    app.quit();
  };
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
      if (way == "screen") {
        view->page()->printToPdf(done, printerLayout);
        return;
      }
      const QPageLayout layout = way == "layout" ? zc::WithLetterMargins(printerLayout) : printerLayout;
      layoutPrinter.Start(layout, [&](zc::MessagePrinter::Outcome, const QByteArray& pdf) { done(pdf); });
    });
  });
  view->loadFile(pages.bodyFile);
  app.exec();
  zf::whackFile(folder);
  return result;
}
