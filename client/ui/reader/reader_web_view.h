// The reader's web views: message pages are outside input, so every view is
// locked down. No scripts, plugins, storage or remote loads of any kind; a
// view loads only files of the reader's private folder, and inside a page
// (frames, objects, embeds, images, styles) none of the reader's own pages
// or other files and no folder, only attachments; a clicked link goes
// through the view's link procedure (by default WebLinkClicked: http, https
// and mailto to the desktop, a fragment of the page stays in it, anything
// else nothing). Main thread only.
#pragma once
#include <QFrame>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/window_layout.h"

class QWebEngineProfile;

namespace zc {

// What decides whether the web engine can start in this process.
struct WebEngineStart {
  bool root = false;        // the effective user is root
  bool sandboxOff = false;  // QTWEBENGINE_DISABLE_SANDBOX is set, or --no-sandbox is given to the engine
  std::string helper;       // the engine's helper program
  bool helperRuns = true;   // it exists and may be run
};
WebEngineStart CurrentWebEngineStart();
// Why the engine would refuse to start, as a text for the user; "" when it
// starts. The engine ends the whole process when it refuses (root with its
// sandbox on) or finds no helper program, so the reader asks first.
std::string WebEngineRefusal(const WebEngineStart& start);

// The reader's web-engine profile: off the record, no cache, no cookies, no
// downloads, and a request filter that lets through only files inside the
// allowed folder: a view's own page, and inside it no file of the reader's
// own (IsReaderFileName) and no folder.
QWebEngineProfile* ReaderWebProfile();
// The folder whose files views may load (ending in "/"); empty: none.
void SetReaderWebFolder(const std::string& folder);

// Gets the view and the clicked address; the view follows the link only when
// the result is true.
using WebLinkProcedure = std::function<bool(QWebEngineView* view, const QUrl& address)>;

class ReaderWebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit ReaderWebPage(QWebEngineView* view);
  void setLinkProcedure(WebLinkProcedure procedure) { link_ = std::move(procedure); }
  // Loads a file of the allowed folder (or "about:blank").
  void loadAllowed(const QUrl& address);
  // Makes `page`, which has loaded nothing yet, a window that this page
  // opens (on about:blank): the engine runs a page in the process of the
  // page that opened it, so no process of its own starts. `done` gets
  // whether it did; when not, `page` is as it was.
  void openRelated(QWebEnginePage* page, std::function<void(bool opened)> done);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  friend class LinkCatcherPage;
  bool followLink(const QUrl& url);
  QWebEngineView* view_;
  WebLinkProcedure link_;
  // The pages of openRelated in the order of its calls, until each call's
  // script has answered: the engine's new windows come in that order.
  struct Opening {
    int64_t id = 0;
    QPointer<QWebEnginePage> page;
    bool handed = false;
  };
  std::deque<Opening> opening_;
  int64_t openings_ = 0;
};

class ReaderWebView : public QWebEngineView {
  Q_OBJECT
 public:
  explicit ReaderWebView(QWidget* parent);
  ReaderWebPage* readerPage() const { return page_; }
  // True once a page of the folder finished loading (refused navigations
  // afterwards do not change it).
  bool pageLoaded() const { return loaded_; }
  // Loads a page file given by its path.
  void loadFile(const std::string& path);
  // Pages are drawn at the screen factor like the rest of the window.
  void setPageZoom(double zoom);

 private:
  ReaderWebPage* page_;
  bool loaded_ = false;
  double zoom_ = 1.0;
};

// One element of WebViewList.
struct WebViewEntry {
  QPointer<QWebEngineView> view;
  QPointer<QFrame> frame;  // lies behind the view and draws its frame
  int64_t inset = 5;
};
// The reader's views in creation order.
std::vector<WebViewEntry>& WebViewList();

// A locked-down view at these pixels inside the parent, loading the start
// address (a file path, a file address or "about:blank").
ReaderWebView* CreateWebViewGadget(QWidget* parent, int x, int y, int width, int height, const std::string& start);
// The rectangle scaled by the layout; a frame there and the view 5 pixels
// inside it; the pair goes into WebViewList.
ReaderWebView* AddWebView(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                          const std::string& start);
// Fits the frame of the view's element around the view again.
void ResizeWebViews(QWebEngineView* view);

// Platform hooks that do nothing here.
void WebViewSetupHook(QWidget* gadget);
void WebViewLinkHook(QWidget* gadget, const WebLinkProcedure& procedure);

}  // namespace zc
