#include "ui/reader/message_printer.h"

#include <signal.h>

#include <QUrl>
#include <QVariant>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWidget>
#include <utility>

#include "app/reader/reader_pages.h"
#include "common/log.h"
#include "ui/reader/reader_web_view.h"

namespace zc {
namespace {

constexpr const char* kProc = "MessagePrinter";
// Images and frames of the body get this long to load (polls of 50 ms); a
// print after that shows what is there.
constexpr int kPollMs = 50;
constexpr int kMaxPolls = 200;
// The body page goes to the engine in parts of this size.
constexpr size_t kPartBytes = 1 << 20;

}  // namespace

MessagePrinter::MessagePrinter(ReaderWebView* cover, std::string pageFile, const std::string& bodyPage, QObject* parent)
    : QObject(parent), cover_(cover), pageFile_(std::move(pageFile)), bodyPage_(bodyPage) {
  poll_.setInterval(kPollMs);
  poll_.setSingleShot(true);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

MessagePrinter::~MessagePrinter() { delete view_.data(); }

void MessagePrinter::Prepare() {
  if (busy_ || preparing_ || cover_.isNull() || cover_->parentWidget() == nullptr) return;
  preparing_ = true;
  ready_ = false;
  failed_ = false;
  polls_ = 0;
  const int64_t generation = ++generation_;
  DropView();
  // Shown, so the engine runs the page as one in view, but under the body
  // view, which the user goes on seeing; it takes neither clicks nor keys.
  auto* view = new ReaderWebView(cover_->parentWidget());
  view_ = view;
  view->setObjectName("printView");
  view->setFocusPolicy(Qt::NoFocus);
  view->setAttribute(Qt::WA_TransparentForMouseEvents);
  view->setGeometry(cover_->geometry());
  view->stackUnder(cover_);
  QPointer<MessagePrinter> self(this);
  connect(view->page(), &QWebEnginePage::renderProcessTerminated, this, [self, generation] {
    // The print's engine process ended on its own: the engine will not answer.
    if (self.isNull() || self->generation_ != generation || (!self->busy_ && !self->preparing_)) return;
    ZF_LOGP(zf::kCrit, kProc, "The engine's process of the print ended.");
    self->Fail();
  });
  // The body view's page opens the print page, in its own process. The
  // view shows once its page is the opened one: shown before, its first
  // page would start a process for nothing.
  cover_->readerPage()->openRelated(view->page(), [self, generation](bool opened) {
    if (self.isNull() || self->generation_ != generation || self->view_.isNull()) return;
    if (!opened) ZF_LOGP(zf::kFlow, kProc, "The print page gets an engine process of its own.");
    self->view_->show();
    connect(self->view_->page(), &QWebEnginePage::loadFinished, self.data(), [self, generation](bool ok) {
      if (self.isNull() || self->generation_ != generation || self->polls_ != 0 || self->view_.isNull()) return;
      // Connected once the window is open, whose about:blank has ended by
      // then or ends before this page is in place.
      if (ok && self->view_->page()->history()->currentItem().url().scheme() == "about") return;
      self->Loaded(ok);
    });
    self->view_->loadFile(self->pageFile_);
  });
}

void MessagePrinter::Start(const QPageLayout& layout, DoneProcedure done) {
  if (busy_ || cover_.isNull() || cover_->parentWidget() == nullptr) {
    if (done) done(Outcome::kFailed, QByteArray());
    return;
  }
  if (!preparing_ && !failed_) Prepare();
  busy_ = true;
  engineRuns_ = false;
  layout_ = layout;
  done_ = std::move(done);
  if (failed_) {
    // The preparation failed already (logged then).
    failed_ = false;
    busy_ = false;
    Finish(Outcome::kFailed, QByteArray());
    return;
  }
  if (ready_) Print();
}

void MessagePrinter::Loaded(bool ok) {
  if (view_.isNull()) return;
  if (!ok || !view_->pageLoaded()) {
    ZF_LOGP(zf::kCrit, kProc, "The print page could not be loaded.");
    Fail();
    return;
  }
  polls_ = 1;
  parts_ = PrintBodyParts(bodyPage_, kPartBytes);
  nextPart_ = 0;
  RunStep(PrintBodyStartScript() + " && " + NextStep());
}

std::string MessagePrinter::NextStep() {
  // A part a step, the end and the first look at the images and frames
  // with the last one (2 when they are in place): each step waits for the
  // engine, and a short body goes in at once.
  std::string script = nextPart_ < parts_.size() ? PrintBodyPartScript(parts_[nextPart_++]) : std::string();
  if (nextPart_ == parts_.size()) {
    ++nextPart_;
    parts_.clear();
    script = "(" + script + (script.empty() ? "" : " && ") + PrintBodyEndScript() + ") && ((" + PrintReadyScript() +
             ") ? 2 : 1)";
  }
  return script;
}

void MessagePrinter::RunStep(const std::string& script) {
  if (view_.isNull()) return;
  const int64_t generation = generation_;
  QPointer<MessagePrinter> self(this);
  view_->page()->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld,
                               [self, generation](const QVariant& done) {
                                 if (self.isNull() || self->generation_ != generation) return;
                                 if (!done.toBool()) {
                                   ZF_LOGP(zf::kCrit, kProc, "The body could not be put into the print page.");
                                   self->Fail();
                                   return;
                                 }
                                 self->Placed(done.toInt() == 2);
                               });
}

void MessagePrinter::Placed(bool ready) {
  if (nextPart_ <= parts_.size()) {
    RunStep(NextStep());
    return;
  }
  if (!ready) {
    Poll();
    return;
  }
  // Printed once Start has the page layout.
  ready_ = true;
  if (busy_) Print();
}

void MessagePrinter::Fail() {
  ++generation_;
  engineRuns_ = false;
  preparing_ = false;
  ready_ = false;
  DropView();
  if (!busy_) {
    // Prepared only: the print that Start begins is told.
    failed_ = true;
    return;
  }
  busy_ = false;
  Finish(Outcome::kFailed, QByteArray());
}

void MessagePrinter::Poll() {
  if (view_.isNull()) return;
  const int64_t generation = generation_;
  QPointer<MessagePrinter> self(this);
  view_->page()->runJavaScript(QString::fromStdString(PrintReadyScript()), QWebEngineScript::ApplicationWorld,
                               [self, generation](const QVariant& ready) {
                                 if (self.isNull() || self->generation_ != generation) return;
                                 if (ready.toBool() || ++self->polls_ > kMaxPolls) {
                                   // Printed once Start has the page layout.
                                   self->ready_ = true;
                                   if (self->busy_) self->Print();
                                   return;
                                 }
                                 self->poll_.start();
                               });
}

void MessagePrinter::Print() {
  if (view_.isNull() || engineRuns_) return;
  preparing_ = false;
  engineRuns_ = true;
  const int64_t generation = generation_;
  QPointer<MessagePrinter> self(this);
  view_->page()->printToPdf(
      [self, generation](const QByteArray& pdf) {
        if (self.isNull() || self->generation_ != generation) return;
        self->engineRuns_ = false;
        self->busy_ = false;
        self->DropView();
        self->Finish(pdf.isEmpty() ? Outcome::kFailed : Outcome::kPrinted, pdf);
      },
      layout_);
}

void MessagePrinter::Cancel(const std::function<void(int64_t pid)>& stopped) {
  if (!busy_ && !preparing_ && !failed_) return;
  poll_.stop();
  ++generation_;
  // Once the engine prints, it answers only when the page goes, and its
  // process goes on with the work until it is stopped.
  const int64_t pid = engineRuns_ && !view_.isNull() ? view_->page()->renderProcessPid() : 0;
  if (pid > 0)
    ZF_LOGP(zf::kInfo, kProc, "The print was cancelled: the engine's process " + std::to_string(pid) + " is stopped.");
  const bool started = busy_;
  engineRuns_ = false;
  busy_ = false;
  preparing_ = false;
  ready_ = false;
  failed_ = false;
  if (started) Finish(Outcome::kCancelled, QByteArray());
  if (pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0 && stopped) stopped(pid);
  DropView();
}

void MessagePrinter::DropView() {
  poll_.stop();
  if (view_.isNull()) return;
  ReaderWebView* view = view_.data();
  view_ = nullptr;
  view->hide();
  view->deleteLater();
}

void MessagePrinter::Finish(Outcome outcome, const QByteArray& pdf) {
  DoneProcedure done = std::move(done_);
  done_ = nullptr;
  if (done) done(outcome, pdf);
}

}  // namespace zc
