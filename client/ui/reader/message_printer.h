// Printing an opened message from a document of the reader's own: the print
// page (BuildPrintPage) with the header made from the message's values,
// into which the PrintBody scripts move the sender's body page, parsed on its
// own, in a closed shadow root inside a box that contains its layout and
// painting. So the sender's HTML and CSS cannot hide, move or cover the
// header, and nothing of the sender's document as a whole (policies, colour
// scheme, rendering mode) reaches it. The body view is not touched.
//
// The print page lives in a view of its own for the print's time, shown but
// lying under the body view, same place and size: the engine runs a page
// without a view, or with a hidden one, as a page in the background, its
// process at a lower priority, which on a busy machine makes a print take
// twice as long and more. On the screen the print page shows nothing. The
// body view's page opens it, so it runs in the body view's engine process,
// which holds the sender's body already; a process of its own would cost its
// start (most of a short print) and its memory. Main thread only.
#pragma once
#include <QByteArray>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

class ReaderWebView;

class MessagePrinter : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { kPrinted, kFailed, kCancelled };
  // Gets the outcome and, when printed, the PDF. Called once per Start.
  using DoneProcedure = std::function<void(Outcome outcome, const QByteArray& pdf)>;

  // `cover`: the widget the print view lies under (the body view);
  // `pageFile`: the print page, a file of the reader's allowed folder;
  // `bodyPage`: the body page as the body view shows it, which must outlive
  // the printer.
  MessagePrinter(ReaderWebView* cover, std::string pageFile, const std::string& bodyPage, QObject* parent = nullptr);
  // The view goes with it; an engine answer that comes later finds nothing
  // (each holds a guarded pointer).
  ~MessagePrinter() override;

  // Loads the print page in a view of its own, puts the body in and waits
  // for its images and frames, while the user is still in the print dialog.
  void Prepare();
  // Prepares (unless Prepare ran) and has the engine print the page, once
  // ready, into a PDF of that page layout.
  void Start(const QPageLayout& layout, DoneProcedure done);
  // Ends the print that runs or is prepared: a started print's outcome is
  // kCancelled at once, and the print view goes. Once the engine prints,
  // only stopping its helper process of the page ends that work: `stopped`
  // then gets the process id, which is the body view's, and other views may
  // share it (they must load their pages again).
  void Cancel(const std::function<void(int64_t pid)>& stopped);
  // From Start until the print has ended.
  bool busy() const { return busy_; }
  // The engine prints (the slow part): after the page, the body and its
  // images and frames are in place.
  bool engineRuns() const { return engineRuns_; }
  // The view of the running print, or null.
  ReaderWebView* printView() const { return view_; }

 private:
  void Loaded(bool ok);
  // One script that puts the body in; Placed follows when it succeeded.
  void RunStep(const std::string& script);
  // The script of the next step after the start.
  std::string NextStep();
  // `ready`: the body's images and frames are in place.
  void Placed(bool ready);
  void Fail();
  void Poll();
  void Print();
  void Finish(Outcome outcome, const QByteArray& pdf);
  // The view and its page go (later, once the engine has answered).
  void DropView();

  QPointer<ReaderWebView> cover_;
  std::string pageFile_;
  const std::string& bodyPage_;
  QPointer<ReaderWebView> view_;
  // The parts of the body page still to go in.
  std::vector<std::string_view> parts_;
  size_t nextPart_ = 0;
  QPageLayout layout_;
  QTimer poll_;
  int polls_ = 0;
  DoneProcedure done_;
  bool busy_ = false;
  bool engineRuns_ = false;
  // Between Prepare and the engine's print; ready once the body and its
  // images and frames are in place; failed when that went wrong before
  // Start.
  bool preparing_ = false;
  bool ready_ = false;
  bool failed_ = false;
  // The engine's answers belong to the print they were asked for.
  int64_t generation_ = 0;
};

}  // namespace zc
