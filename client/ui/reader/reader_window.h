// The reader window: the mode that opens a message file (the default when a
// file is named). zovafyOpen runs it to its end on the main thread: the work
// of reader_message.h, the window with its pages, attachment list and
// buttons, the event loop, and the clean-up when the window closes.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/reader/reader_message.h"
#include "ui/canvas.h"
#include "ui/reader/message_printer.h"
#include "ui/reader/print_progress.h"
#include "ui/reader/reader_web_view.h"
#include "ui/window_dialogs.h"

namespace zc {

// The reader mode (registered as the openReader window procedure). 0, or
// the SDK's code when no session could be made.
int64_t zovafyOpen(ClientContext& ctx);

// The window of one opened message.
class ReaderWindow : public QObject, private QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  // Builds, shows and sizes the window for the message (the pages must be
  // written); the window is null when none could be opened.
  ReaderWindow(ClientContext& ctx, const ReaderMessage& message);
  ~ReaderWindow() override;

  // Waits for events until the window is closed, then stores its geometry
  // (unless minimised or maximised) and closes it.
  void Run();
  // Asks the window to close, as the user's close button does.
  void Close();
  // The print button: the message with its header through the print
  // dialog, to a printer or a PDF file (MessagePrinter). One at a time; it
  // runs on while the window waits for events, with a window that shows it
  // running and lets the user cancel it. Closing the reader ends it.
  void Print();
  // Ends the print that runs; nothing is printed or written.
  void CancelPrint();
  // A print runs, or the views a cancelled one stopped have not loaded
  // their pages again yet.
  bool printing() const {
    return printing_ || (printer_ != nullptr && printer_->busy()) || !reloadOnEnd_.empty() || !reloading_.empty();
  }
  // The engine prints the laid-out page (the long part of a print).
  bool printEngineRuns() const { return printing_ && printer_ != nullptr && printer_->engineRuns(); }
  // The window that shows a print running (shortly after it started), or null.
  PrintProgress* printProgress() const { return progress_; }
  // The view of the print's own page while a print runs, or null.
  ReaderWebView* printView() const { return printer_ != nullptr ? printer_->printView() : nullptr; }

  QDialog* window() const { return window_; }
  ReaderWebView* headerView() const { return headerView_; }
  ReaderWebView* bodyView() const { return bodyView_; }
  QTreeWidget* attachmentList() const { return list_; }
  QLabel* providerLink() const { return link_; }
  QLabel* authPicture() const { return authPicture_; }
  QLabel* logo() const { return logo_; }
  CanvasButtonGadget* openButton() const { return openButton_; }
  CanvasButtonGadget* saveButton() const { return saveButton_; }
  // Reply (system), reply (client), print, online, settings.
  const std::vector<QPointer<CanvasButtonGadget>>& toolbar() const { return toolbar_; }
  QMenu* replyMenu() const { return menu_; }
  const std::string& replyMode() const { return replyMode_; }
  // Both pages finished loading.
  bool pagesLoaded() const;

  // The window now open, or null.
  static ReaderWindow* Current();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  // Sees the window manager's close request as the display delivers it.
  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
  // The window's close button was pressed (the window manager's request,
  // WM_DELETE_WINDOW on X): the window goes at once and the reader ends,
  // unless a modal dialog waits for an answer first.
  void CloseRequested();
  void Build();
  void Resized();
  void Pass();
  AttachmentSelection Selection() const;
  void OpenAttachment();
  void Reply(int64_t item);
  // The engine's helper process of a view's page ended: unless normally or
  // stopped by a cancelled print (the view then loads its page again), the
  // user is told and the window closes.
  void EngineEnded(ReaderWebView* view, QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
  // The print's end: the PDF written or sent to the printer, or the cause.
  void PrintEnded(MessagePrinter::Outcome outcome, const QByteArray& pdf);
  // Ends the print; with `reload` the views whose engine process that
  // stopped load their pages again.
  void StopPrint(bool reload);

  ClientContext& ctx_;
  const ReaderMessage& message_;
  QPointer<QDialog> window_;
  QPointer<ReaderWebView> headerView_, bodyView_;
  QPointer<QTreeWidget> list_;
  QPointer<QLabel> link_, authPicture_, logo_;
  QPointer<CanvasButtonGadget> openButton_, saveButton_;
  std::vector<QPointer<CanvasButtonGadget>> toolbar_;
  QPointer<QMenu> menu_;
  std::string replyMode_;
  int lastWidth_ = 0, lastHeight_ = 0;
  bool closed_ = false;
  bool engineEnded_ = false;
  // The printer of the last print, kept until the next one or the end.
  std::unique_ptr<QtPrintTarget> print_;
  std::unique_ptr<MessagePrinter> printer_;
  // The print page of the last print.
  std::string printPage_;
  bool printing_ = false;
  QPointer<PrintProgress> progress_;
  QTimer progressDelay_;
  // Views whose engine process a cancelled print stopped, and those that
  // load their pages again after that.
  std::vector<QPointer<ReaderWebView>> reloadOnEnd_;
  std::vector<QPointer<ReaderWebView>> reloading_;
  // False once the window goes: a print's end then finds nothing to do.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Appends one row per file-list entry: name as shown (ShownAttachmentName),
// size, number (in the hidden third column); rows flagged "E" get a blue text.
void FillAttachmentList(QTreeWidget* list, const std::vector<FileListEntry>& files);

// The window title from the customisation's ClientHeader.
std::string ReaderTitle(const ClientContext& ctx);

// Keeps a coordinate of ResizeReaderGadget as it is.
constexpr int kKeepValue = -65535;
// Moves and sizes one gadget; kKeepValue keeps that value.
void ResizeReaderGadget(QWidget* gadget, int x, int y, int width, int height);

}  // namespace zc
