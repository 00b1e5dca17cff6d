#include "ui/reader/message_printer.h"

#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <utility>

#include "app/reader/reader_pages.h"
#include "common/log.h"
#include "ui/reader/reader_web_view.h"

namespace zc {
namespace {

constexpr const char* kProc = "MessagePrinter";
// Images of the body get this long to load (polls of 50 ms); a print after
// that shows what is there.
constexpr int kPollMs = 50;
constexpr int kMaxPolls = 200;

}  // namespace

MessagePrinter::MessagePrinter(const std::string& pageFile, std::string bodyPage, QObject* parent)
    : QObject(parent), pageFile_(pageFile), bodyPage_(std::move(bodyPage)) {
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

MessagePrinter::~MessagePrinter() { delete page_.data(); }

void MessagePrinter::Prepare(ReadyProcedure ready) {
  ready_ = std::move(ready);
  // Locked down as the reader's views: no scripts of the page, only the
  // files of the reader's folder. The client's own scripts run in a world
  // of their own.
  auto* page = new ReaderWebPage(nullptr);
  page_ = page;
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) { Loaded(ok); });
  page->loadAllowed(QUrl::fromLocalFile(QString::fromStdString(pageFile_)));
}

void MessagePrinter::Loaded(bool ok) {
  if (page_.isNull() || !ready_ || poll_.isActive() || polls_ > 0) return;
  if (!ok) {
    ZF_LOGP(zf::kCrit, kProc, "The print page could not be loaded.");
    Finish(false);
    return;
  }
  const QString script = QString::fromStdString(PrintBodyScript(bodyPage_));
  page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [this](const QVariant& placed) {
    if (!placed.toBool()) {
      ZF_LOGP(zf::kCrit, kProc, "The body could not be placed into the print page.");
      Finish(false);
      return;
    }
    polls_ = 1;
    Poll();
  });
}

void MessagePrinter::Poll() {
  if (page_.isNull() || !ready_) return;
  poll_.stop();
  page_->runJavaScript(QString::fromStdString(PrintReadyScript()), QWebEngineScript::ApplicationWorld,
                       [this](const QVariant& done) {
                         if (done.toBool() || ++polls_ > kMaxPolls) {
                           Finish(true);
                           return;
                         }
                         poll_.start();
                       });
}

void MessagePrinter::Finish(bool ok) {
  poll_.stop();
  ReadyProcedure ready = std::move(ready_);
  ready_ = nullptr;
  if (ready) ready(ok ? page_.data() : nullptr);
}

}  // namespace zc
