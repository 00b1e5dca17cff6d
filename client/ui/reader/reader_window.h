// The reader window: the mode that opens a message file (the default when a
// file is named). zovafyOpen runs it to its end on the main thread: the work
// of reader_message.h, the window with its pages, attachment list and
// buttons, the event loop, and the clean-up when the window closes.
#pragma once
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTreeWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/reader/reader_message.h"
#include "ui/canvas.h"
#include "ui/reader/message_printer.h"
#include "ui/reader/reader_web_view.h"
#include "ui/window_dialogs.h"

namespace zc {

// The reader mode (registered as the openReader window procedure). 0, or
// the SDK's code when no session could be made.
int64_t zovafyOpen(ClientContext& ctx);

// The window of one opened message.
class ReaderWindow : public QObject {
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
  // runs on while the window waits for events.
  void Print();
  bool printing() const { return printing_; }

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
  void Build();
  void Resized();
  void Pass();
  AttachmentSelection Selection() const;
  void OpenAttachment();
  void Reply(int64_t item);
  // The engine's helper process of a page ended: unless normally, the user
  // is told and the window closes.
  void EngineEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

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
  // The printer and the page of the last print, kept until the next one or
  // the end; the page goes first.
  std::unique_ptr<QtPrintTarget> print_;
  std::unique_ptr<MessagePrinter> printer_;
  bool printing_ = false;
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
