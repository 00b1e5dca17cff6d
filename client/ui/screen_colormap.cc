#include "ui/screen_colormap.h"

#include <QEvent>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <cstdlib>
#include <xcb/xcb.h>

namespace zc {
namespace {

constexpr const char* kDoneProperty = "zcScreenColormap";

// Watches every window as it is shown and drawn. Its own connection to the
// X server: a window the program's connection has not sent yet is not known
// there, and the next drawing tries again.
class ColormapSharer : public QObject {
 public:
  using QObject::QObject;
  ~ColormapSharer() override {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show && event->type() != QEvent::Paint) return false;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->isWindow() || !widget->testAttribute(Qt::WA_WState_Created)) return false;
    const auto id = static_cast<xcb_window_t>(widget->internalWinId());
    if (id == 0 || widget->property(kDoneProperty).toUInt() == id) return false;
    if (Share(id)) widget->setProperty(kDoneProperty, id);
    return false;
  }

 private:
  // True once the window is settled: on the screen's colormap now, or on a
  // visual of its own that cannot take it.
  bool Share(xcb_window_t id) {
    if (connection_ == nullptr) {
      connection_ = xcb_connect(nullptr, &screenNumber_);
      if (xcb_connection_has_error(connection_) == 0) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber_ && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem > 0) screen_ = it.data;
      }
    }
    if (screen_ == nullptr || xcb_connection_has_error(connection_) != 0) return true;
    const xcb_screen_t* screen = screen_;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, id), nullptr);
    if (attributes == nullptr) return false;
    const bool sameVisual = attributes->visual == screen->root_visual;
    const bool shared = attributes->colormap == screen->default_colormap;
    std::free(attributes);
    if (sameVisual && !shared) {
      const uint32_t colormap = screen->default_colormap;
      xcb_change_window_attributes(connection_, id, XCB_CW_COLORMAP, &colormap);
      xcb_flush(connection_);
    }
    return true;
  }

  xcb_connection_t* connection_ = nullptr;
  int screenNumber_ = 0;
  const xcb_screen_t* screen_ = nullptr;
};

}  // namespace

void ShareScreenColormap() {
  if (QGuiApplication::platformName() != "xcb" || QCoreApplication::instance() == nullptr) return;
  auto* sharer = new ColormapSharer(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(sharer);
}

}  // namespace zc
