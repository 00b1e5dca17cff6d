// Printing an opened message from the body view's page, laid out for the
// print by PrintLayoutScript: the header made from the message's values,
// then the sender's document in a closed shadow root inside a box that
// contains its layout and painting, so its styles cannot hide, move or cover
// the header. Nothing of the page is copied; it goes back to its screen
// layout when the print has ended. Main thread only.
#pragma once
#include <QByteArray>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

class QWebEnginePage;

namespace zc {

class MessagePrinter : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { kPrinted, kFailed, kCancelled };
  // Gets the outcome and, when printed, the PDF. Called once per Start.
  using DoneProcedure = std::function<void(Outcome outcome, const QByteArray& pdf)>;

  // `page`: the body view's page, loaded; `headerTable`: the header printed
  // first; `hiddenHeaderId`: the page's own hidden print header, left out.
  MessagePrinter(QWebEnginePage* page, std::string headerTable, std::string hiddenHeaderId, QObject* parent = nullptr);
  // The engine's answers that come after it has gone find nothing: each
  // holds a guarded pointer to it.
  ~MessagePrinter() override = default;

  // Lays the page out for the print, waits for its images, and has the
  // engine print it into a PDF of that page layout.
  void Start(const QPageLayout& layout, DoneProcedure done);
  // Ends the print that runs: its outcome is kCancelled at once. Once the
  // engine prints, only stopping its helper process of the page ends that
  // work: `stopped` then gets the process id (the page must be loaded
  // again); before, the page gets its screen layout back.
  void Cancel(const std::function<void(int64_t pid)>& stopped);
  // From Start until the print has ended.
  bool busy() const { return busy_; }
  // The engine prints (the slow part): after the layout and the images.
  bool engineRuns() const { return engineRuns_; }

 private:
  void Laid(bool ok);
  void Poll();
  void Print();
  void Finish(Outcome outcome, const QByteArray& pdf);
  void Restore();

  QPointer<QWebEnginePage> page_;
  std::string headerTable_;
  std::string hiddenHeaderId_;
  QPageLayout layout_;
  QTimer poll_;
  int polls_ = 0;
  DoneProcedure done_;
  bool busy_ = false;
  bool engineRuns_ = false;
  // The engine's answers belong to the print they were asked for.
  int64_t generation_ = 0;
};

}  // namespace zc
