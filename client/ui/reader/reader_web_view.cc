#include "ui/reader/reader_web_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "app/layout_math.h"
#include "app/reader/reader_pages.h"
#include "common/log.h"

namespace zc {
namespace {

std::mutex gFolderMutex;
std::string gFolder;

std::string AllowedFolder() {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  return gFolder;
}

// A file inside the allowed folder (after "." and ".." are resolved), never
// a folder (its listing is nothing of the message). Loaded inside a page
// (`asPage` false: a frame, object, embed, image, style sheet), not one of
// the reader's own files: a frame whose address resolves to a page of the
// reader's ("?", "#x", the page's name) would show the genuine header
// wherever and as large as the sender places it.
bool IsAllowedFile(const QUrl& url, bool asPage) {
  if (!url.isLocalFile()) return false;
  const std::string folder = AllowedFolder();
  if (folder.empty()) return false;
  const QFileInfo file(QDir::cleanPath(url.toLocalFile()));
  const std::string path = file.filePath().toStdString();
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 || file.isDir()) return false;
  return asPage || !IsReaderFileName(file.fileName().toStdString());
}

bool IsBlankPage(const QUrl& url) { return url.scheme() == "about" && url.path() == "blank"; }

std::string ForLog(const QUrl& url) { return url.toString(QUrl::FullyEncoded).left(200).toStdString(); }

// Every request of every view: only the folder's own files get through, so
// no image, frame, style sheet, prefetch, form or refresh reaches a server.
class FolderOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    const bool asPage = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    if (IsAllowedFile(url, asPage) || IsBlankPage(url)) return;
    info.block(true);
    ZF_LOG(zf::kFlow, "Blocked a request of a message page: " + ForLog(url));
  }
};

void LockDown(QWebEngineSettings* s) {
  using S = QWebEngineSettings;
  for (S::WebAttribute off : {S::JavascriptEnabled,
                              S::JavascriptCanOpenWindows,
                              S::JavascriptCanAccessClipboard,
                              S::JavascriptCanPaste,
                              S::PluginsEnabled,
                              S::LocalStorageEnabled,
                              S::LocalContentCanAccessRemoteUrls,
                              S::LocalContentCanAccessFileUrls,
                              S::HyperlinkAuditingEnabled,
                              S::DnsPrefetchEnabled,
                              S::ErrorPageEnabled,
                              S::FullScreenSupportEnabled,
                              S::ScreenCaptureEnabled,
                              S::WebGLEnabled,
                              S::Accelerated2dCanvasEnabled,
                              S::AutoLoadIconsForPage,
                              S::TouchIconsEnabled,
                              S::FocusOnNavigationEnabled,
                              S::AllowRunningInsecureContent,
                              S::AllowGeolocationOnInsecureOrigins,
                              S::AllowWindowActivationFromJavaScript,
                              S::PdfViewerEnabled,
                              S::SpatialNavigationEnabled})
    s->setAttribute(off, false);
  for (S::WebAttribute on : {S::AutoLoadImages, S::PlaybackRequiresUserGesture, S::WebRTCPublicInterfacesOnly})
    s->setAttribute(on, true);
}

bool ExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

}  // namespace

WebEngineStart CurrentWebEngineStart() {
  WebEngineStart start;
  start.root = geteuid() == 0;
  // The engine takes any value of the variable, an empty one too.
  QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(' ', Qt::SkipEmptyParts);
  if (QCoreApplication::instance() != nullptr) flags += QCoreApplication::arguments();
  start.sandboxOff = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || flags.contains("--no-sandbox");
  // Where the engine looks for its helper, in its order.
  const QString name = "QtWebEngineProcess";
  QStringList candidates;
  if (const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH"); !fromEnvironment.isEmpty()) {
    candidates << fromEnvironment;
  } else {
    candidates << QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath) + '/' + name;
    if (QCoreApplication::instance() != nullptr) candidates << QCoreApplication::applicationDirPath() + '/' + name;
  }
  start.helper = candidates.first().toStdString();
  start.helperRuns = false;
  for (const QString& path : candidates) {
    if (!QFileInfo::exists(path)) continue;
    start.helper = path.toStdString();
    start.helperRuns = ExecutableFile(path);
    break;
  }
  return start;
}

std::string WebEngineRefusal(const WebEngineStart& start) {
  if (start.root && !start.sandboxOff)
    return "The message cannot be shown: its web engine (Qt WebEngine) does not run as root with its sandbox on. "
           "Start the zovafy client as an ordinary user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to run it as root "
           "without the sandbox.";
  if (!start.helperRuns)
    return "The message cannot be shown: the helper program of its web engine (" + start.helper +
           ") is missing or cannot be run. Please reinstall Qt WebEngine (Debian package libqt5webengine5).";
  return std::string();
}

QWebEngineProfile* ReaderWebProfile() {
  static QPointer<QWebEngineProfile> profile;
  if (!profile.isNull()) return profile;
  // No storage name: off the record, nothing written to disk.
  profile = new QWebEngineProfile(qApp);
  profile->setHttpCacheType(QWebEngineProfile::NoCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile->setSpellCheckEnabled(false);
  profile->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
  profile->setUrlRequestInterceptor(new FolderOnlyInterceptor(profile));
  LockDown(profile->settings());
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadItem* item) {
    ZF_LOG(zf::kFlow, "Refused a download from a message page.");
    item->cancel();
  });
  return profile;
}

void SetReaderWebFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gFolder = folder;
}

// The page a link with a target of its own would open in: it hands the link
// to the view's link procedure and loads nothing.
class LinkCatcherPage : public QWebEnginePage {
 public:
  explicit LinkCatcherPage(ReaderWebPage* owner) : QWebEnginePage(owner->profile(), owner), owner_(owner) {
    LockDown(settings());
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    if (!owner_.isNull() && type == NavigationTypeLinkClicked) owner_->followLink(url);
    deleteLater();
    return false;
  }

 private:
  QPointer<ReaderWebPage> owner_;
};

ReaderWebPage::ReaderWebPage(QWebEngineView* view) : QWebEnginePage(ReaderWebProfile(), view), view_(view) {
  LockDown(settings());
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
}

void ReaderWebPage::loadAllowed(const QUrl& address) { load(address); }

void ReaderWebPage::openRelated(QWebEnginePage* page, std::function<void(bool opened)> done) {
  const int64_t id = ++openings_;
  opening_.push_back({id, page, false});
  // Only while a window is being opened: the page's own content runs no
  // script.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
  QPointer<ReaderWebPage> self(this);
  // Once the engine has the setting, which goes in a zero timer of its own.
  QTimer::singleShot(0, this, [self, id, done = std::move(done)] {
    self->runJavaScript("window.open('about:blank') !== null", QWebEngineScript::ApplicationWorld,
                        [self, id, done](const QVariant&) {
                          bool opened = false;
                          if (!self.isNull()) {
                            auto& list = self->opening_;
                            const auto it = std::find_if(list.begin(), list.end(),
                                                         [id](const Opening& o) { return o.id == id; });
                            if (it != list.end()) {
                              opened = it->handed && !it->page.isNull();
                              list.erase(it);
                            }
                            if (list.empty())
                              self->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
                          }
                          if (done) done(opened);
                        });
  });
}

bool ReaderWebPage::followLink(const QUrl& url) {
  if (link_) return link_(view_, url);
  return WebLinkClicked(url.toString(QUrl::FullyEncoded).toStdString(),
                        this->url().toString(QUrl::FullyEncoded).toStdString());
}

bool ReaderWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (type == NavigationTypeLinkClicked) return followLink(url);
  // Our own loads of the page files; frames only of the folder's files that
  // are not the reader's own.
  const bool own = (type == NavigationTypeTyped || type == NavigationTypeReload || !isMainFrame) &&
                   (IsAllowedFile(url, isMainFrame) || (isMainFrame && IsBlankPage(url)));
  if (!own)
    ZF_LOG(zf::kFlow, "Refused a navigation of a message page (type " + std::to_string(static_cast<int>(type)) +
                          "): " + ForLog(url));
  return own;
}

QWebEnginePage* ReaderWebPage::createWindow(WebWindowType) {
  for (Opening& o : opening_) {
    if (o.handed) continue;
    o.handed = true;
    // A page gone since: the window goes too.
    return o.page.data();
  }
  return new LinkCatcherPage(this);
}

ReaderWebView::ReaderWebView(QWidget* parent) : QWebEngineView(parent), page_(new ReaderWebPage(this)) {
  setPage(page_);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (ok && IsAllowedFile(page_->url(), true)) loaded_ = true;
    if (page_->zoomFactor() != zoom_) page_->setZoomFactor(zoom_);
  });
}

void ReaderWebView::setPageZoom(double zoom) {
  zoom_ = zoom;
  page_->setZoomFactor(zoom);
}

void ReaderWebView::loadFile(const std::string& path) {
  page_->loadAllowed(QUrl::fromLocalFile(QString::fromStdString(path)));
}

std::vector<WebViewEntry>& WebViewList() {
  static std::vector<WebViewEntry> list;
  return list;
}

ReaderWebView* CreateWebViewGadget(QWidget* parent, int x, int y, int width, int height, const std::string& start) {
  auto* view = new ReaderWebView(parent);
  view->setGeometry(x, y, width, height);
  const QString s = QString::fromStdString(start);
  if (s == "about:blank") {
    view->readerPage()->loadAllowed(QUrl(s));
  } else if (s.startsWith("file:")) {
    view->readerPage()->loadAllowed(QUrl(s));
  } else if (!s.isEmpty()) {
    view->loadFile(start);
  }
  view->show();
  return view;
}

ReaderWebView* AddWebView(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                          const std::string& start) {
  const float scale = layout.scale > 0 ? layout.scale : 1.0f;
  const int sx = static_cast<int>(ScaleCoordinate(x, scale)), sy = static_cast<int>(ScaleCoordinate(y, scale));
  const int sw = static_cast<int>(ScaleCoordinate(width, scale)), sh = static_cast<int>(ScaleCoordinate(height, scale));
  auto* frame = new QFrame(parent);
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette p = frame->palette();
  p.setColor(QPalette::WindowText, QColor(0xb4, 0xb4, 0xb4));
  frame->setPalette(p);
  frame->setGeometry(sx, sy, sw, sh);
  frame->show();
  constexpr int kInset = 5;
  ReaderWebView* view = CreateWebViewGadget(parent, sx + kInset, sy + kInset, sw - 2 * kInset, sh - 2 * kInset, start);
  view->setPageZoom(scale);
  frame->stackUnder(view);
  WebViewList().push_back({view, frame, kInset});
  return view;
}

void ResizeWebViews(QWebEngineView* view) {
  for (WebViewEntry& e : WebViewList()) {
    if (e.view != view || e.view.isNull() || e.frame.isNull()) continue;
    const int inset = static_cast<int>(e.inset);
    e.frame->setGeometry(view->x() - inset, view->y() - inset, view->width() + 2 * inset, view->height() + 2 * inset);
    break;
  }
}

void WebViewSetupHook(QWidget*) {}
void WebViewLinkHook(QWidget*, const WebLinkProcedure&) {}

}  // namespace zc
