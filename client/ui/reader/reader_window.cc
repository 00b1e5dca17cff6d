/*
 * Shows one prepared message in a window of its own and runs that window until the user closes it.
 * The entry function at the end first checks that a window can appear and the web engine will
 * start. It then lets the message be prepared, builds a ReaderWindow and calls Run, whose own
 * event loop lasts until `closed_` is set. A close can come from Qt's close event, from the window
 * manager's WM_DELETE_WINDOW (caught by the native X filter, which hides the window at once) or
 * from EngineEnded. Printing goes Print → MessagePrinter → PrintEnded, guarded by the shared
 * `alive_` flag so that a callback arriving after destruction does nothing. The message's
 * temporary files are deleted once the window is gone.
 */
#include "ui/reader/reader_window.h"

#include <xcb/xcb.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPrinterInfo>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "app/compose_portal.h"
#include "app/isolated_text.h"
#include "app/layout_math.h"
#include "app/reader/reader_attachments.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/auto_update.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/html_text.h"
#include "services/pdf_title.h"
#include "services/printing.h"
#include "services/seams.h"
#include "services/settings.h"
#include "ui/qt_text.h"
#include "ui/reader/reader_pictures.h"
#include "ui/ui_setup.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

// Procedure name carried by every log line of this file.
constexpr const char* kProc = "zovafyOpen";
// The button colour #1874CD as 0xAABBGGRR.
constexpr uint32_t kButtonColour = 0xFFCD7418;
// How long a print runs before its progress window shows.
constexpr int kPrintProgressDelayMs = 500;
// Blue text: red 0, green 0, blue 200.
const QColor kFlaggedRow(0, 0, 200);

// The reader being shown; set only when Build produced a window, cleared by the destructor,
// returned by Current().
ReaderWindow* gCurrent = nullptr;

// The atoms of a window manager's close request (WM_PROTOCOLS with
// WM_DELETE_WINDOW), asked of the X display once, by a connection of its
// own (atoms are the server's); none on another window system.
struct CloseRequestAtoms {
  xcb_atom_t protocols = XCB_ATOM_NONE;
  xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};
// The function-local static makes the lookup run once per process; every later call returns the
// same pair, which stays XCB_ATOM_NONE when the platform is not xcb or the connection fails.
const CloseRequestAtoms& WindowManagerCloseAtoms() {
  static const CloseRequestAtoms atoms = [] {
    CloseRequestAtoms a;
    if (QGuiApplication::platformName() != "xcb") return a;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) == 0) {
      const auto intern = [c](const char* name) {
        // only_if_exists is 0, so the server creates the atom if it is missing; the reply is
        // allocated for the caller and freed with free, and a null reply yields XCB_ATOM_NONE.
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return atom;
      };
      a.protocols = intern("WM_PROTOCOLS");
      a.deleteWindow = intern("WM_DELETE_WINDOW");
    }
    // xcb_connect returns a connection object even when it failed, so it is disconnected on both
    // paths.
    xcb_disconnect(c);
    return a;
  }();
  return atoms;
}

// A tool tip shows outside text as it is, never as markup.
QString PlainToolTip(const std::string& text) { return "<qt>" + Q(text).toHtmlEscaped() + "</qt>"; }

// A layout scale of 0 or less counts as 1, so an unscaled layout keeps the given pixels unchanged.
int Scaled(const WindowLayout& layout, int value) {
  return static_cast<int>(ScaleCoordinate(value, layout.scale > 0 ? layout.scale : 1.0f));
}

// The authentication picture on white, at the screen factor.
QImage AuthenticationImage(AuthPicture choice, float scale) {
  // Only the person and organisation choices have pictures of their own; any other value shows the
  // not-authenticated picture.
  const ReaderPicture picture = choice == AuthPicture::kPerson         ? ReaderPicture::kPerson
                                : choice == AuthPicture::kOrganisation ? ReaderPicture::kOrganisation
                                                                       : ReaderPicture::kNotAuthenticated;
  // A 48 by 48 white square with the picture drawn one pixel in from the top-left corner.
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.drawImage(1, 1, ReaderPictureImage(picture));
  }
  // At scale 1 the image stays 48 pixels; otherwise both sides become ScaleCoordinate(48, scale),
  // which keeps the square shape because the aspect is ignored.
  if (scale != 1.0f) {
    const int size = static_cast<int>(ScaleCoordinate(48, scale));
    image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// The provider's logo fitted into the logo slot on white, its transparency
// kept; a null image when there is none or it cannot be read.
QImage LoadLogo(const WindowLayout& layout) {
  const std::string path = zf::GetAppDataDir() + "Logo.png";
  // A missing file and an empty file both give value 0 here, and the window is shown without a
  // logo.
  if (zf::FileSize(path).value_or(0) < 1) {
    ZF_LOGP(zf::kVerb, kProc, "can not find logo-file " + path + "! Don't use logo...");
    return QImage();
  }
  QImage logo(Q(path));
  // An unreadable logo comes from the provider's configuration: the window
  // goes on without it rather than ending the program.
  if (logo.isNull() || !FitImage(logo, Scaled(layout, 150), Scaled(layout, 48), 0)) {
    ZF_LOGP(zf::kCrit, kProc, "can not load logo-file " + path + "! File format error? Showing no logo.");
    return QImage();
  }
  // Source mode replaces the white pixels with the logo's own pixels, alpha included, instead of
  // blending the logo onto the white.
  QImage out(logo.size(), QImage::Format_ARGB32);
  out.fill(0xFFFFFFFF);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, logo);
  return out;
}

// Null gadgets are skipped; a dy of 0 keeps the current y through kKeepValue.
void MoveBy(QWidget* w, int dx, int dy) {
  if (w != nullptr) ResizeReaderGadget(w, w->x() + dx, dy == 0 ? kKeepValue : w->y() + dy, kKeepValue, kKeepValue);
}

// Sizes are clamped at 0: a width of 100 with dw -150 becomes 0, never negative.
void GrowBy(QWidget* w, int dw, int dh) {
  if (w != nullptr)
    ResizeReaderGadget(w, kKeepValue, kKeepValue, std::max(0, w->width() + dw),
                       dh == 0 ? kKeepValue : std::max(0, w->height() + dh));
}

// Splits the width 70 / 22 between name and size, and leaves the hidden number column 1 pixel; a
// list 575 wide gets 403 and 127 (lround takes 402.5 and 126.5 upward).
void FitColumns(QTreeWidget* list) {
  const double w = list->width();
  list->setColumnWidth(0, static_cast<int>(std::lround(w * 0.7)));
  list->setColumnWidth(1, static_cast<int>(std::lround(w * 0.22)));
  list->setColumnWidth(2, 1);
}

}  // namespace

// Any argument equal to kKeepValue keeps that part of the current geometry; a null gadget is
// ignored.
void ResizeReaderGadget(QWidget* gadget, int x, int y, int width, int height) {
  if (gadget == nullptr) return;
  const QRect g = gadget->geometry();
  gadget->setGeometry(x == kKeepValue ? g.x() : x, y == kKeepValue ? g.y() : y, width == kKeepValue ? g.width() : width,
                      height == kKeepValue ? g.height() : height);
}

// tm_year counts from 1900, so adding 1900 gives the calendar year. The provider name is put in
// last, so a placeholder inside it is left as it is.
std::string ReaderTitle(const ClientContext& ctx) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string title = ctx.customisation.ClientHeader;
  title = zf::ReplaceString(title, "<VERSION>", ClientVersion());
  title = zf::ReplaceString(title, "<YEAR>", std::to_string(tm.tm_year + 1900));
  return zf::ReplaceString(title, "<PROVIDER>", ctx.settings.zovafyProviderName);
}

// Appends one row per file in the order of `files`, with the list's existing rows kept. A file
// whose flags contain 'E' is shown in kFlaggedRow colour in all three columns.
void FillAttachmentList(QTreeWidget* list, const std::vector<FileListEntry>& files) {
  for (const FileListEntry& f : files) {
    auto* item = new QTreeWidgetItem(
        list, QStringList{Q(ShownAttachmentName(f.name)),
                          Q(FormatFileSize(static_cast<double>(zf::NumericValue(f.size)))), QString::number(f.number)});
    if (f.flags.find('E') != std::string::npos)
      for (int c = 0; c < 3; ++c) item->setForeground(c, kFlaggedRow);
  }
}

ReaderWindow* ReaderWindow::Current() { return gCurrent; }

ReaderWindow::ReaderWindow(ClientContext& ctx, const ReaderMessage& message) : ctx_(ctx), message_(message) {
  // A print that ends within this time shows no window of its own.
  progressDelay_.setSingleShot(true);
  progressDelay_.setInterval(kPrintProgressDelayMs);
  // Shows the progress window only if the print is still running, the window exists and no
  // progress window is up yet; its cancel goes to CancelPrint.
  connect(&progressDelay_, &QTimer::timeout, this, [this] {
    if (!printing_ || window_.isNull() || !progress_.isNull()) return;
    progress_ = new PrintProgress(window_);
    connect(progress_, &PrintProgress::cancelled, this, [this] { CancelPrint(); });
    progress_->show();
  });
  Build();
  // A reader whose Build failed never becomes current, and its Run returns at once.
  if (!window_.isNull()) gCurrent = this;
}

// Clearing the shared flag first makes a print callback that arrives later return without touching
// this object.
ReaderWindow::~ReaderWindow() {
  *alive_ = false;
  if (gCurrent == this) gCurrent = nullptr;
  QCoreApplication::instance()->removeNativeEventFilter(this);
  if (window_.isNull()) return;
  // No event of the window's own destruction reaches this object.
  QDialog* window = window_.data();
  for (QObject* o :
       {static_cast<QObject*>(window), static_cast<QObject*>(link_.data()), static_cast<QObject*>(authPicture_.data())})
    if (o != nullptr) o->removeEventFilter(this);
  RemoveCanvasButtons(window);
  // window_ is cleared before the delete, so code reached during the deletion finds no window.
  window_ = nullptr;
  delete window;
}

// True only when both views exist and each has finished loading a page of the folder.
bool ReaderWindow::pagesLoaded() const {
  return !headerView_.isNull() && !bodyView_.isNull() && headerView_->pageLoaded() && bodyView_->pageLoaded();
}

void ReaderWindow::Build() {
  ClientSettings& s = ctx_.settings;
  WindowLayout& layout = SharedWindowLayout();
  // The window opens hidden at the stored left and top, on a 700 by 500 base size scaled by the
  // layout; it is shown only after every gadget is in place.
  window_ = OpenScaledWindow(layout, static_cast<int>(s.readerLeft), static_cast<int>(s.readerTop), 700, 500,
                             TitleLine(), kWindowHidden, nullptr);
  if (window_.isNull()) {
    ZF_LOGP(zf::kCrit, kProc, "unable to open reader window!");
    return;
  }
  window_->setObjectName("readerWindow");
  window_->setWindowFlags(window_->windowFlags() | Qt::WindowMinMaxButtonsHint);
  SetWindowBackground(window_, 0xFFFFFFFF);
  layout.window = window_;

  const QImage auth = AuthenticationImage(message_.pages.picture, layout.scale);
  const QImage logo = LoadLogo(layout);

  CreateScaledText(layout, window_, 10, 60, 470, 19, Lang(Text::ReaderAttachments))->setObjectName("attachmentsLabel");
  // Extended selection lets saving take several rows, while opening uses the current row;
  // Selection reports both.
  list_ = CreateScaledListIcon(layout, window_, 10, 83, 575, 95, "", 0);
  list_->setObjectName("attachmentList");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  CreateScaledText(layout, window_, 10, 183, 470, 19, Lang(Text::ReaderMessage))->setObjectName("messageLabel");
  // The views load the reader's own files and nothing else.
  SetReaderWebFolder(ReaderFolder());
  // Both views start on about:blank; the message's files are loaded only after the platform hooks
  // have run.
  headerView_ = AddWebView(layout, window_, 10, 206, 680, 114, "about:blank");
  headerView_->setObjectName("headerView");
  bodyView_ = AddWebView(layout, window_, 10, 320, 680, 145, "about:blank");
  bodyView_->setObjectName("bodyView");
  for (ReaderWebView* view : {headerView_.data(), bodyView_.data()}) {
    // A guarded pointer, so a signal that arrives after the view is gone passes null to
    // EngineEnded.
    QPointer<ReaderWebView> v(view);
    connect(view->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this, v](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
              EngineEnded(v.data(), status, code);
            });
    connect(view->page(), &QWebEnginePage::loadFinished, this,
            [this, v] { reloading_.erase(std::remove(reloading_.begin(), reloading_.end(), v), reloading_.end()); });
  }
  link_ = CreateScaledHyperLink(layout, window_, 255, 470, 480, 28,
                                LangVars(Text::GoToProvider, "PROVIDER", s.zovafyProviderName), 0x00C80000);
  link_->setObjectName("providerLink");
  authPicture_ = CreateScaledImage(layout, window_, 635, 100, 48, 48, auth);
  authPicture_->setObjectName("authPicture");
  // The authentication text is HTML; it is reduced to text and then escaped, so the tip shows its
  // words and no markup.
  authPicture_->setToolTip(PlainToolTip(HTMLToText(message_.pages.authText)));
  authPicture_->setCursor(Qt::PointingHandCursor);
  if (!logo.isNull()) {
    logo_ = new QLabel(window_);
    logo_->setObjectName("logo");
    logo_->setPixmap(QPixmap::fromImage(logo));
    // Right-aligned: the logo's right edge lies at the scaled x 690, 5 pixels down; at scale 1 a
    // logo 120 wide starts at x 570.
    logo_->setGeometry(Scaled(layout, 690) - logo.width(), Scaled(layout, 5), logo.width(), logo.height());
    logo_->show();
  }

  // Canvas buttons: plain #1874CD with white captions.
  std::string fontName = s.fontName;
  float fontSize = s.fontSize;
  // The user's font is used unless its name is empty or its size is not positive; then the
  // language's default font is used.
  if (fontName.empty() || fontSize <= 0) {
    DefaultFont font;
    GetDefaultFont(&font, s.language);
    fontName = font.name;
    fontSize = font.size;
  }
  SetCanvasTextStyle(fontName, static_cast<int>(std::lround(fontSize)), 0, 0xFFFFFFFF, -150, -65535);
  // Offsets of every canvas button: the open and save buttons land at x 592, y 100 and y 138, and
  // the toolbar starts at 7, 5.
  constexpr int x0 = 7, y0 = 5;
  // The background is set before the buttons created after it: 38 by 38 for the two icon buttons,
  // and again at the toolbar's size further down.
  DrawCanvasBackground(38, 38, 0xFFFFFFFF, kButtonColour, kButtonColour, kButtonColour, kButtonColour, 4.0f, 0, 1);
  openButton_ = CreateCanvasButton(window_, "", x0 + 585, y0 + 95, ReaderPictureImage(ReaderPicture::kOpen));
  saveButton_ = CreateCanvasButton(window_, "", x0 + 585, y0 + 133, ReaderPictureImage(ReaderPicture::kSave));
  if (openButton_) {
    openButton_->setObjectName("openButton");
    openButton_->setToolTip(PlainToolTip(Lang(Text::OpenSelectedFile)));
  }
  if (saveButton_) {
    saveButton_->setObjectName("saveButton");
    saveButton_->setToolTip(PlainToolTip(Lang(Text::SaveSelectedFiles)));
  }
  // All four captions are measured as one joined text, plus 4, at least 82, and every toolbar
  // button gets that same width: at 82 the buttons start at x 7, 89, 171, 253 and 335.
  const int width = std::max(82, MeasureCaptionWidth(Lang(Text::ReaderReply) + "|" + Lang(Text::ReaderPrint) + "|" +
                                                     Lang(Text::Online) + "|" + Lang(Text::Settings)) +
                                     4);
  DrawCanvasBackground(width, 55, 0xFFFFFFFF, kButtonColour, kButtonColour, kButtonColour, kButtonColour, 4.0f, 0, 1);
  struct Tool {
    ReaderPicture icon;
    Text text;
    std::string tip;
    const char* name;
  };
  // Both reply buttons have the same caption; they differ only in their tip and in the reply mode
  // their click sets.
  const Tool tools[] = {
      {ReaderPicture::kReplySystem, Text::ReaderReply,
       LangVars(Text::ReplyUsingClient, "CLIENT", Lang(Text::SystemMailer)), "replySystemButton"},
      {ReaderPicture::kReplyClient, Text::ReaderReply, LangVars(Text::ReplyUsingClient, "CLIENT", "zovafy Client"),
       "replyClientButton"},
      {ReaderPicture::kPrint, Text::ReaderPrint, Lang(Text::PrintCurrentMessage), "printButton"},
      {ReaderPicture::kOnline, Text::Online, Lang(Text::OpenWebPortal), "onlineButton"},
      {ReaderPicture::kSettings, Text::Settings, Lang(Text::EditSettings), "settingsButton"},
  };
  // Five buttons, one per tool; a button that could not be created still gets a null slot in
  // `toolbar_`, so index i keeps matching tools[i] for onClick.
  for (int i = 0; i < 5; ++i) {
    CanvasButtonGadget* b =
        CreateCanvasButton(window_, Lang(tools[i].text), x0 + i * width, y0, ReaderPictureImage(tools[i].icon));
    if (b != nullptr) {
      b->setObjectName(tools[i].name);
      b->setToolTip(PlainToolTip(tools[i].tip));
    }
    toolbar_.push_back(b);
  }

  // Columns: name, size and the attachment number kept out of sight.
  list_->setColumnCount(3);
  // Without the minimum of 1, the hidden number column could not shrink to the one pixel
  // FitColumns gives it.
  list_->header()->setMinimumSectionSize(1);
  list_->setHeaderLabels({Q(Lang(Text::FileName)), Q(Lang(Text::FileSize)), "ID"});
  FitColumns(list_);
  FillAttachmentList(list_, message_.files);

  WebViewSetupHook(bodyView_);
  WebViewSetupHook(headerView_);
  WebViewLinkHook(bodyView_, {});
  WebViewLinkHook(headerView_, {});
  // An empty file name leaves the view on about:blank, and its pageLoaded stays false.
  if (!message_.pages.bodyFile.empty()) bodyView_->loadFile(message_.pages.bodyFile);
  if (!message_.pages.headerFile.empty()) headerView_->loadFile(message_.pages.headerFile);

  menu_ = new QMenu(window_);
  menu_->setObjectName("replyMenu");
  // The menu's first item replies to the creator (item 0), the second to all (item 1); the mode
  // comes from the toolbar button that opened the menu.
  QAction* creator = menu_->addAction(Q(Lang(Text::ReplyCreator)));
  QAction* all = menu_->addAction(Q(Lang(Text::ReplyAll)));
  connect(creator, &QAction::triggered, this, [this] { Reply(0); });
  connect(all, &QAction::triggered, this, [this] { Reply(1); });

  // Shown, then moved to the stored place and size; the gadgets follow.
  window_->show();
  ScaledWindowBounds(layout, window_, 700, 500, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Recorded before the move to the stored size, so the explicit Resized call shifts every gadget
  // by the difference. A stored width of 800 against 700 gives dx 100; Resized then records the
  // new size, so a later resize event of the same size returns at once.
  lastWidth_ = window_->width();
  lastHeight_ = window_->height();
  PlaceWindowInsideScreen(window_, QPoint(static_cast<int>(s.readerLeft), static_cast<int>(s.readerTop)),
                          QSize(static_cast<int>(s.readerWidth), static_cast<int>(s.readerHeight)),
                          kPlaceInnerPosition);
  Resized();

  // The body view's links go through the link procedure; so do the header
  // view's, which never loads a link itself.
  bodyView_->readerPage()->setLinkProcedure([](QWebEngineView* view, const QUrl& address) {
    // The page's own address goes along, so WebLinkClicked can recognise a fragment of the same
    // page.
    return WebLinkClicked(address.toString(QUrl::FullyEncoded).toStdString(),
                          view->page()->url().toString(QUrl::FullyEncoded).toStdString());
  });
  window_->setWindowTitle(Q(ReaderTitle(ctx_)));
  // Ctrl+S exports the message when an export action is registered; otherwise it reports that this
  // mode is not available.
  auto* save = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_S), window_);
  connect(save, &QShortcut::activated, this, [this] {
    if (CurrentReaderActions().saveAsEml)
      CurrentReaderActions().saveAsEml(ctx_, message_);
    else
      ModeNotAvailable("e-mail export");
  });

  // The window's filter handles resize, close and Escape; the link and the picture are filtered
  // for their left clicks.
  window_->installEventFilter(this);
  link_->installEventFilter(this);
  authPicture_->installEventFilter(this);
  // Resolves the atoms now, before the native filter needs them while handling events.
  WindowManagerCloseAtoms();
  QCoreApplication::instance()->installNativeEventFilter(this);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OpenAttachment(); });
  if (openButton_) connect(openButton_, &CanvasButtonGadget::clicked, this, [this] { OpenAttachment(); });
  if (saveButton_)
    connect(saveButton_, &CanvasButtonGadget::clicked, this, [this] {
      if (CurrentReaderActions().saveAttachments)
        CurrentReaderActions().saveAttachments(ctx_, message_, Selection());
      else
        ModeNotAvailable("saving of attachments");
    });
  // Connects only an index that exists and a button that was created.
  auto onClick = [this](size_t i, std::function<void()> f) {
    if (i < toolbar_.size() && !toolbar_[i].isNull()) connect(toolbar_[i], &CanvasButtonGadget::clicked, this, f);
  };
  onClick(0, [this] {
    replyMode_ = "system";
    menu_->popup(QCursor::pos());
  });
  onClick(1, [this] {
    replyMode_ = "client";
    menu_->popup(QCursor::pos());
  });
  onClick(2, [this] { Print(); });
  onClick(3, [this] { OpenPortal(ctx_, "phpMenu.php"); });
  onClick(4, [this] {
    WindowPlatformHook(window_, 1);
    OpenConfigDialog(ctx_);
    WindowPlatformHook(window_, 0);
  });

  window_->raise();
  window_->activateWindow();
  bodyView_->setFocus();
}

AttachmentSelection ReaderWindow::Selection() const {
  AttachmentSelection s;
  if (list_.isNull()) return s;
  // currentRow is filled only when the list has a current item. Rows are top-level indices, which
  // FillAttachmentList added in the order of the message's files.
  if (QTreeWidgetItem* current = list_->currentItem()) s.currentRow = list_->indexOfTopLevelItem(current);
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) s.selectedRows.push_back(i);
  return s;
}

void ReaderWindow::OpenAttachment() {
  // Opening is delegated to the registered reader actions; without one the user is told the mode
  // is missing.
  if (CurrentReaderActions().openAttachment)
    CurrentReaderActions().openAttachment(ctx_, message_, Selection());
  else
    ModeNotAvailable("opening of attachments");
}

void ReaderWindow::Reply(int64_t item) {
  // replyMode_ is "system" or "client" from the toolbar button, and `item` comes from the menu
  // entry.
  if (CurrentReaderActions().reply)
    CurrentReaderActions().reply(ctx_, message_, replyMode_, item);
  else
    ModeNotAvailable("reply");
}

void ReaderWindow::Resized() {
  if (window_.isNull()) return;
  // Deltas against the last size seen. A window 100 wider and 40 taller grows the body view by 100
  // and 40, grows the list and header by 100 in width, moves the right-hand gadgets 100 right, and
  // moves the link 50 right and 40 down.
  const int dx = window_->width() - lastWidth_, dy = window_->height() - lastHeight_;
  lastWidth_ = window_->width();
  lastHeight_ = window_->height();
  if (dx == 0 && dy == 0) return;
  GrowBy(list_, dx, 0);
  GrowBy(bodyView_, dx, dy);
  // A print's own view stays under the body view.
  if (ReaderWebView* print = printView(); print != nullptr && !bodyView_.isNull())
    print->setGeometry(bodyView_->geometry());
  GrowBy(headerView_, dx, 0);
  for (QWidget* w : {static_cast<QWidget*>(authPicture_.data()), static_cast<QWidget*>(openButton_.data()),
                     static_cast<QWidget*>(saveButton_.data()), static_cast<QWidget*>(logo_.data())})
    MoveBy(w, dx, 0);
  MoveBy(link_, static_cast<int>(std::lround(dx * 0.5)), dy);
  if (!list_.isNull()) FitColumns(list_);
  // Entries whose view is gone are pruned; the refit then runs over a copy, so the loop does not
  // depend on the list staying unchanged while frames are fitted.
  auto& views = WebViewList();
  views.erase(std::remove_if(views.begin(), views.end(), [](const WebViewEntry& e) { return e.view.isNull(); }),
              views.end());
  for (const WebViewEntry& e : std::vector<WebViewEntry>(views)) ResizeWebViews(e.view);
}

void ReaderWindow::Pass() {
  // Called every 200 ms by Run's timer.
  if (!window_.isNull()) UpdateCanvasButtons(window_);
}

bool ReaderWindow::eventFilter(QObject* object, QEvent* event) {
  // Events of the window itself are never consumed except Escape; the Close event sets closed_,
  // which ends Run's loop.
  if (object == window_) {
    switch (event->type()) {
      case QEvent::Resize: Resized(); break;
      case QEvent::Close: closed_ = true; break;
      case QEvent::KeyPress:
        // The reader is closed with its close button only.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
        break;
      default: break;
    }
    return false;
  }
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (object == link_) {
      const ClientSettings& s = ctx_.settings;
      // The provider's home page when one is set, otherwise the server address.
      OpenURLInBrowser(s.zovafyProviderHP.empty() ? s.zovafyServer : s.zovafyProviderHP);
      return true;
    }
    if (object == authPicture_) {
      ShowIdentityDialog(message_.identityJson);
      return true;
    }
  }
  return false;
}

void ReaderWindow::EngineEnded(ReaderWebView* view, QWebEnginePage::RenderProcessTerminationStatus status,
                               int exitCode) {
  // A view queued by StopPrint had its process ended by the print's cancel; it is reloaded instead
  // of ending the reader.
  const auto stopped = std::find(reloadOnEnd_.begin(), reloadOnEnd_.end(), view);
  if (view != nullptr && stopped != reloadOnEnd_.end()) {
    reloadOnEnd_.erase(stopped);
    // Any view other than the body view counts as the header view.
    const std::string& file = view == bodyView_ ? message_.pages.bodyFile : message_.pages.headerFile;
    if (closed_ || file.empty()) return;
    // Once the engine has finished with the process that ended.
    reloading_.push_back(view);
    QPointer<ReaderWebView> v(view);
    QTimer::singleShot(0, this, [this, v, file] {
      if (!v.isNull() && !closed_) v->loadFile(file);
    });
    return;
  }
  // A normal end is ignored, and only the first abnormal end is reported; later ends, or ends
  // after closing began, do nothing.
  if (status == QWebEnginePage::NormalTerminationStatus || engineEnded_ || closed_ || window_.isNull()) return;
  engineEnded_ = true;
  const char* how = status == QWebEnginePage::CrashedTerminationStatus  ? "crashed"
                    : status == QWebEnginePage::KilledTerminationStatus ? "was killed"
                                                                        : "ended abnormally";
  const std::string what =
      std::string("the web engine's helper process ") + how + " (exit code " + std::to_string(exitCode) + ")";
  ZF_LOGP(zf::kCrit, kProc, "The message view stopped: " + what + ".");
  CurrentDialogs().Message(
      Lang(Text::ClientError),
      "The message view stopped: " + what + ". The reader closes, and the files of the message are removed.",
      DialogIcon::Error);
  Close();
}

void ReaderWindow::Close() {
  // Qt's close event then reaches eventFilter and sets closed_.
  if (!window_.isNull()) window_->close();
}

void ReaderWindow::CloseRequested() {
  // A second request after closed_ is set does nothing.
  if (window_.isNull() || closed_) return;
  // A dialog of the reader's that waits for an answer (the settings, a
  // message, the print dialog) is answered first, as Qt has it.
  const QWindow* modal = QGuiApplication::modalWindow();
  if (modal != nullptr && modal != window_->windowHandle()) return;
  closed_ = true;
  // At once: Qt hands its own close event over only after the drawing the
  // window still has before it (a fresh window's first paint of both pages,
  // seconds on a busy machine), and the window would stay on the screen
  // that long, as if the request had been lost.
  window_->hide();
}

// Only a 32-bit client message aimed at this window, with type WM_PROTOCOLS and WM_DELETE_WINDOW
// in its first word, counts. The 0x7F mask clears the bit X sets on events sent by another client.
// It always returns false, so Qt still handles the event.
bool ReaderWindow::nativeEventFilter(const QByteArray& eventType, void* message, long*) {
  if (eventType != "xcb_generic_event_t" || message == nullptr || window_.isNull()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* request = static_cast<const xcb_client_message_event_t*>(message);
  const CloseRequestAtoms& atoms = WindowManagerCloseAtoms();
  if (request->format != 32 || request->window != static_cast<xcb_window_t>(window_->internalWinId()) ||
      atoms.protocols == XCB_ATOM_NONE || request->type != atoms.protocols ||
      request->data.data32[0] != atoms.deleteWindow)
    return false;
  CloseRequested();
  // Qt's own close event follows and finds the reader closing.
  return false;
}

void ReaderWindow::Print() {
  // The print has a page of its own: the body view need not have loaded.
  if (printing() || bodyView_.isNull()) return;
  auto target = std::make_unique<QtPrintTarget>();
  const std::string proposal = PrintFileProposal(ctx_.settings, message_.values.subject);
  // Without a printer the dialog offers only a PDF file: this one. With one,
  // the dialog's file entry is named after the document.
  if (QPrinterInfo::availablePrinterNames().isEmpty()) target->SetOutputFile(proposal);
  target->printer().setDocName(Q(zf::FilePart(proposal)));
  // The print page of the reader's own, in its private folder, is made
  // ready while the user is in the dialog.
  const std::string& folder = ReaderFolder();
  // The print page's name is the print prefix, 6 random letters or digits and ".htm", inside the
  // reader's private folder; an empty folder counts as failure.
  const std::string pageFile = folder + kPrintPagePrefix + zf::RandomAlnumString(6) + ".htm";
  if (folder.empty() ||
      !zf::SavePrivateFile(pageFile, BuildPrintPage(message_.pages.printHeaderTable, message_.values.subject), false)) {
    ZF_LOGP(zf::kCrit, kProc, "The print page could not be written.");
    MessageDialog(-1, Lang(Text::PrintFailed), "", "");
    return;
  }
  // Listed among the temporary files so it is deleted when the reader ends; an earlier print's
  // page is removed now because printPage_ holds only the newest.
  TempFileList().push_back(pageFile);
  if (!printPage_.empty()) unlink(printPage_.c_str());
  printPage_ = pageFile;
  printer_ = std::make_unique<MessagePrinter>(bodyView_, pageFile, message_.pages.bodyPage);
  printer_->Prepare();
  // A dialog the user refuses cancels the prepared print with no callback, so no view is queued
  // for reloading.
  if (!CurrentDialogs().Print(Lang(Text::ReaderPrint), *target)) {
    printer_->Cancel(nullptr);
    return;
  }
  // A printer prints within its own margins; a PDF file gets a letter's.
  QPageLayout layout = target->printer().pageLayout();
  if (!target->OutputFile().empty()) layout = WithLetterMargins(layout);
  // printing_ and print_ are set only once the dialog was accepted, so a refused dialog leaves no
  // print state behind.
  printing_ = true;
  print_ = std::move(target);
  ZF_LOGP(zf::kVerb, kProc,
          print_->OutputFile().empty() ? "Printing the message on the printer " + print_->Printer()
                                       : "Printing the message to the file " + print_->OutputFile());
  progressDelay_.start();
  // The callback holds only a weak reference to the flag, so it neither keeps the flag alive nor
  // runs PrintEnded after the destructor has cleared it.
  std::weak_ptr<bool> alive = alive_;
  printer_->Start(layout, [this, alive](MessagePrinter::Outcome outcome, const QByteArray& pdf) {
    if (const auto a = alive.lock(); !a || !*a) return;
    PrintEnded(outcome, pdf);
  });
}

void ReaderWindow::PrintEnded(MessagePrinter::Outcome outcome, const QByteArray& pdf) {
  // The state is reset before the outcome is examined, so every outcome leaves a new print
  // possible and no progress window open.
  printing_ = false;
  progressDelay_.stop();
  if (!progress_.isNull()) {
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
  }
  switch (outcome) {
    case MessagePrinter::Outcome::kCancelled: ZF_LOGP(zf::kInfo, kProc, "The print was cancelled."); return;
    case MessagePrinter::Outcome::kFailed:
      ZF_LOGP(zf::kCrit, kProc, "Printing the message failed.");
      // A window text, not an ErrorMessages row: code -1.
      MessageDialog(-1, Lang(Text::PrintFailed), "", "");
      return;
    case MessagePrinter::Outcome::kPrinted: break;
  }
  // Titled with the subject, which a PDF viewer shows in its title bar
  // beside its own text: isolated as every text that leaves the client.
  const std::string titled = PdfWithTitle(std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())),
                                          IsolatedText(message_.values.subject));
  const std::string_view bytes(titled);
  // A file chosen in the dialog gets the titled PDF; otherwise the PDF is sent to the printer.
  const std::string chosen = print_->OutputFile();
  if (!chosen.empty()) {
    SavePrintedPdf(ctx_, bytes, chosen);
    return;
  }
  // The printer gets the engine's PDF through the spooler, with the
  // dialog's choices; the file lives in the reader's private folder only
  // until the spooler has taken it.
  const std::string file = ReaderFolder() + kPrintPdfPrefix + zf::RandomAlnumString(6) + ".pdf";
  // The spool file is listed among the temporary files as well as unlinked right after
  // PrintPdfFile returns; a file that cannot be saved counts as not sent.
  bool sent = !ReaderFolder().empty() && zf::SavePrivateFile(file, bytes, true);
  if (sent) {
    TempFileList().push_back(file);
    sent = PrintPdfFile(file, print_->Printer(), PrinterOptions(print_->printer()));
    unlink(file.c_str());
  }
  if (sent) return;
  ZF_LOGP(zf::kCrit, kProc, "The printer did not take the message.");
  MessageDialog(-1, Lang(Text::PrintFailed), "", "");
}

void ReaderWindow::CancelPrint() { StopPrint(true); }

// Does nothing unless a print runs. `reload` is false when the window is closing, so no view is
// queued for a reload.
void ReaderWindow::StopPrint(bool reload) {
  if (!printing_ || printer_ == nullptr) return;
  // The engine may run the message's views in the print's process too.
  std::vector<std::pair<QPointer<ReaderWebView>, qint64>> views;
  // The process ids are taken before the cancel, because the cancel's callback names the process
  // it ended by its id; each view whose id matches is queued in reloadOnEnd_ for EngineEnded.
  for (const QPointer<ReaderWebView>& v : {headerView_, bodyView_})
    if (!v.isNull()) views.emplace_back(v, v->page()->renderProcessPid());
  printer_->Cancel([this, reload, views](int64_t pid) {
    if (!reload) return;
    for (const auto& [view, viewPid] : views)
      if (!view.isNull() && viewPid == pid) reloadOnEnd_.push_back(view);
  });
}

void ReaderWindow::Run() {
  if (window_.isNull()) return;
  // Keeps the canvas buttons updated through Pass while the loop below waits for events.
  QTimer pass;
  pass.setInterval(200);
  connect(&pass, &QTimer::timeout, this, [this] { Pass(); });
  pass.start();
  // The reader's own loop lasts until a close sets closed_ or the window is gone.
  while (!closed_ && !window_.isNull())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  // A print still running ends with the window.
  if (printing_) {
    ZF_LOGP(zf::kInfo, kProc, "The reader closes while it prints: the print ends.");
    StopPrint(false);
  }
  pass.stop();
  if (window_.isNull()) return;
  const Qt::WindowStates state = window_->windowState();
  // The place and size are stored only for a window that is neither minimised nor maximised;
  // otherwise the values stored before are kept.
  if (!(state & (Qt::WindowMinimized | Qt::WindowMaximized))) {
    ClientSettings& s = ctx_.settings;
    const QRect g = window_->geometry();
    s.readerLeft = g.x();
    s.readerTop = g.y();
    s.readerWidth = g.width();
    s.readerHeight = g.height();
    SaveSettings(ctx_);
  }
  // Hidden here; the window is deleted by the destructor.
  window_->hide();
}

int64_t zovafyOpen(ClientContext& ctx) {
  // Whether the window can be shown is known before anything goes to the
  // provider: without a window system nobody could see or close it, and the
  // engine ends the whole process when it refuses to start.
  const auto windowCanShow = [] {
    if (!HasWindowSystem()) {
      ZF_LOGP(zf::kCrit, kProc, "unable to open reader window!");
      ModeNeedsDisplay("reader window");
      return false;
    }
    const std::string why = WebEngineRefusal(CurrentWebEngineStart());
    if (why.empty()) return true;
    ZF_LOGP(zf::kCrit, kProc, why);
    CurrentDialogs().Message(Lang(Text::ClientError), why, DialogIcon::Error);
    return false;
  };
  ReaderMessage message;
  int64_t result = 0;
  // A preparation that stops returns its own result and still deletes the temporary files.
  if (!PrepareReaderMessage(ctx, &message, &result, windowCanShow)) {
    DeleteReaderTempFiles();
    return result;
  }
  {
    // Scoped so the destructor deletes the window and its views before the message's temporary
    // files are deleted.
    ReaderWindow window(ctx, message);
    window.Run();
  }
  DeleteReaderTempFiles();
  // Checked only after the reader has closed; a shown message always returns 0.
  CheckForUpdate(ctx, 0);
  return 0;
}

}  // namespace zc
