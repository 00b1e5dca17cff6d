#include "ui/reader/message_printer.h"

#include <signal.h>

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <utility>

#include "app/reader/reader_pages.h"
#include "common/log.h"

namespace zc {
namespace {

constexpr const char* kProc = "MessagePrinter";
// Images of the body get this long to load (polls of 50 ms); a print after
// that shows what is there.
constexpr int kPollMs = 50;
constexpr int kMaxPolls = 200;

}  // namespace

MessagePrinter::MessagePrinter(QWebEnginePage* page, std::string headerTable, std::string hiddenHeaderId,
                               QObject* parent)
    : QObject(parent), page_(page), headerTable_(std::move(headerTable)), hiddenHeaderId_(std::move(hiddenHeaderId)) {
  poll_.setInterval(kPollMs);
  poll_.setSingleShot(true);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

void MessagePrinter::Start(const QPageLayout& layout, DoneProcedure done) {
  if (busy_ || page_.isNull()) {
    if (done) done(Outcome::kFailed, QByteArray());
    return;
  }
  busy_ = true;
  engineRuns_ = false;
  layout_ = layout;
  done_ = std::move(done);
  polls_ = 0;
  const int64_t generation = ++generation_;
  QPointer<MessagePrinter> self(this);
  page_->runJavaScript(QString::fromStdString(PrintLayoutScript(headerTable_, hiddenHeaderId_)),
                       QWebEngineScript::ApplicationWorld, [self, generation](const QVariant& laid) {
                         if (self.isNull() || self->generation_ != generation) return;
                         self->Laid(laid.toBool());
                       });
}

void MessagePrinter::Laid(bool ok) {
  if (!ok) {
    ZF_LOGP(zf::kCrit, kProc, "The message could not be laid out for the print.");
    busy_ = false;
    Finish(Outcome::kFailed, QByteArray());
    return;
  }
  Poll();
}

void MessagePrinter::Poll() {
  if (page_.isNull()) return;
  const int64_t generation = generation_;
  QPointer<MessagePrinter> self(this);
  page_->runJavaScript(QString::fromStdString(PrintReadyScript()), QWebEngineScript::ApplicationWorld,
                       [self, generation](const QVariant& ready) {
                         if (self.isNull() || self->generation_ != generation) return;
                         if (ready.toBool() || ++self->polls_ > kMaxPolls) {
                           self->Print();
                           return;
                         }
                         self->poll_.start();
                       });
}

void MessagePrinter::Print() {
  if (page_.isNull()) return;
  engineRuns_ = true;
  const int64_t generation = generation_;
  QPointer<MessagePrinter> self(this);
  page_->printToPdf(
      [self, generation](const QByteArray& pdf) {
        // A cancelled print's answer comes only when its page goes.
        if (self.isNull() || self->generation_ != generation) return;
        self->engineRuns_ = false;
        self->busy_ = false;
        self->Restore();
        self->Finish(pdf.isEmpty() ? Outcome::kFailed : Outcome::kPrinted, pdf);
      },
      layout_);
}

void MessagePrinter::Cancel(const std::function<void(int64_t pid)>& stopped) {
  if (!busy_ || done_ == nullptr) return;
  poll_.stop();
  ++generation_;
  if (!engineRuns_) {
    // Not printing yet: the layout (or its script, which runs first) is
    // undone in order.
    Restore();
    busy_ = false;
    Finish(Outcome::kCancelled, QByteArray());
    return;
  }
  // The engine answers a print whose process it lost only when the page
  // goes; the page prints again once it has loaded anew.
  const int64_t pid = page_.isNull() ? 0 : page_->renderProcessPid();
  ZF_LOGP(zf::kInfo, kProc, "The print was cancelled: the engine's process " + std::to_string(pid) + " is stopped.");
  engineRuns_ = false;
  busy_ = false;
  Finish(Outcome::kCancelled, QByteArray());
  if (pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0 && stopped) stopped(pid);
}

void MessagePrinter::Restore() {
  if (!page_.isNull())
    page_->runJavaScript(QString::fromStdString(ScreenLayoutScript()), QWebEngineScript::ApplicationWorld);
}

void MessagePrinter::Finish(Outcome outcome, const QByteArray& pdf) {
  DoneProcedure done = std::move(done_);
  done_ = nullptr;
  if (done) done(outcome, pdf);
}

}  // namespace zc
