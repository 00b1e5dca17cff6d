// The connection window on a virtual display while the test provider keeps a
// login waiting: read back from the display, it shows its texts, and shows
// them again after another window covered it; the window system's close
// request ends the wait. The update download's bar takes that request too.
// A connection of the test's own to the display covers, reads and closes the
// windows while the main thread is inside the SDK. Every step waits for what
// the display shows, not for a time; the provider's stall is released once
// the checks are done.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "app/window_procedures.h"
#include "provider_control.h"
#include "services/client_globals.h"
#include "services/sdk_binding.h"
#include "services/sdk_gui_texts.h"
#include "support/progress_watch.h"
#include "support/window_test_env.h"
#include "ui/progress_bar.h"
#include "ui/progress_window.h"
#include "x_close.h"

namespace progress_display_test {
namespace {

using Clock = std::chrono::steady_clock;

using e2e::Provider;

std::string ProviderData() { return e2e::KeyFile("provider_data_2.txt"); }

// The test's own connection to the display.
class Display {
 public:
  Display() : c_(xcb_connect(nullptr, nullptr)) {
    if (!xcb_connection_has_error(c_)) screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Display() { xcb_disconnect(c_); }
  bool ok() const { return screen_ != nullptr; }

  // The window's pixels as 0xRRGGBB, row by row; empty when unreadable.
  std::vector<uint32_t> Read(uint32_t window, int width, int height) {
    xcb_get_image_reply_t* r =
        xcb_get_image_reply(c_,
                            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                                          static_cast<uint16_t>(height), ~0u),
                            nullptr);
    std::vector<uint32_t> pixels;
    if (r == nullptr) return pixels;
    const uint8_t* data = xcb_get_image_data(r);
    if (xcb_get_image_data_length(r) >= width * height * 4) {
      for (int i = 0; i < width * height; ++i)
        pixels.push_back(uint32_t{data[4 * i + 2]} << 16 | uint32_t{data[4 * i + 1]} << 8 | data[4 * i]);
    }
    std::free(r);
    return pixels;
  }
  // A window of one colour over another, until Remove.
  uint32_t Cover(uint32_t window, int width, int height, uint32_t colour) {
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr);
    const int16_t x = at != nullptr ? at->dst_x : 0, y = at != nullptr ? at->dst_y : 0;
    std::free(at);
    const uint32_t id = xcb_generate_id(c_);
    const uint32_t values[] = {colour, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, x, y, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, id);
    xcb_flush(c_);
    return id;
  }
  void Remove(uint32_t id) {
    xcb_destroy_window(c_, id);
    xcb_flush(c_);
  }
  // Mapped and shown on the screen.
  bool Viewable(uint32_t window) {
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool viewable = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
  }
  // What a window manager sends when the user clicks a window's close button.
  void AskToClose(uint32_t window) { xtest::AskToClose(c_, window); }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
};

constexpr uint32_t kCoverColour = 0xFF00FF;

// Polls until the condition holds; false when the bound passed first (a
// bound against a run that is stuck, not a measurement).
bool WaitFor(const std::function<bool()>& holds, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto give_up = Clock::now() + bound;
  while (!holds()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Where the window is and where its two texts are, noted when it opens.
struct Shown {
  std::atomic<uint32_t> window{0};
  int width = 0, height = 0;
  QRect heading, status;
};
Shown gShown;

using zc_test::kClientProgress;
const ZfProgressCallbacks kNoting = {[] {
                                       const int64_t context = kClientProgress.start();
                                       QWidget* w = zc::CurrentProgressWindow();
                                       gShown.width = w->width();
                                       gShown.height = w->height();
                                       gShown.heading = w->findChild<QLabel*>("heading")->geometry();
                                       gShown.status = w->findChild<QLabel*>("status")->geometry();
                                       gShown.window = static_cast<uint32_t>(w->winId());
                                       return context;
                                     },
                                     kClientProgress.progress, kClientProgress.statusText, kClientProgress.end};

// The texts as drawn: the heading dark on white, the status text white on
// blue; no trace of a window that covered it.
std::string Judge(const std::vector<uint32_t>& px) {
  if (px.size() != static_cast<size_t>(gShown.width * gShown.height)) return "nothing read";
  auto count = [&](const QRect& r, auto test) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += test(px[static_cast<size_t>(y * gShown.width + x)]) ? 1 : 0;
    return n;
  };
  auto channel = [](uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
  auto near = [&](uint32_t p, int r, int g, int b) {
    return std::abs(channel(p, 16) - r) < 24 && std::abs(channel(p, 8) - g) < 24 && std::abs(channel(p, 0) - b) < 24;
  };
  const QRect all(0, 0, gShown.width, gShown.height);
  if (count(all, [](uint32_t p) { return p == kCoverColour; }) > 0) return "still shows the covering window";
  const int area = gShown.heading.width() * gShown.heading.height();
  if (count(gShown.heading, [&](uint32_t p) { return near(p, 255, 255, 255); }) < area / 2) return "no white heading";
  if (count(gShown.heading, [&](uint32_t p) { return near(p, 34, 34, 34); }) < 10) return "no heading text";
  if (count(gShown.status, [&](uint32_t p) { return near(p, 24, 116, 205); }) < area / 3) return "no blue status";
  if (count(gShown.status, [&](uint32_t p) { return near(p, 255, 255, 255); }) < 10) return "no status text";
  return "";
}

class ProgressDisplay : public zc_test::ClientTestEnv {
 protected:
  static void SetUpTestSuite() { zc_test::BindBuiltSdk(ZOVAFY2_LIBRARY_PATH, e2e::CaFile()); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "no display";
    Provider::Get().Reset();
    gShown.window = 0;
    context.connectionCancelled = false;
    zc::SetProgressContext(&context);
  }
  void TearDown() override {
    zc::CloseProgressWindow(0);
    context.session = nullptr;
  }
  // The session of the running mode, with the client's progress window.
  ZfSession NewSession() {
    const std::u16string url = zc::SdkText(Provider::Get().URL()), data = zc::SdkText(ProviderData()),
                         u = zc::SdkText("alice"), p = zc::SdkText("alice-secret"), id = zc::SdkText("");
    ZfSession s = zc::sdk::zovafyNewSession(url.c_str(), data.c_str(), u.c_str(), p.c_str(), id.c_str());
    EXPECT_NE(s, nullptr) << zc::sdk::zovafyLastError();
    if (s != nullptr) zc::sdk::zovafySetProgressCallbacks(s, &kNoting);
    context.session = s;
    return s;
  }
  // Waits on this thread (the main one is inside the SDK) until the window
  // has opened and the display shows it.
  static bool ShownOn(Display& display) {
    return WaitFor([&] { return gShown.window.load() != 0 && display.Viewable(gShown.window); });
  }
  // Ends the provider's stall once the login is waiting for it, so the login
  // goes on; asked again until the login has returned (the request may not
  // have reached the provider at the first release).
  static void ReleaseUntil(const std::atomic<bool>& returned) {
    WaitFor([&] {
      try {
        Provider::Get().Call("POST", "release", nlohmann::json::object());
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return returned.load();
    });
  }
  static size_t Requests(const std::string& op) { return Provider::Get().Requests(op).size(); }

  Display display_;
};

// While the provider keeps the login waiting the window is drawn, and drawn
// again after another window covered it.
TEST_F(ProgressDisplay, DrawnAndDrawnAgainWhileTheProviderSaysNothing) {
  Provider::Get().Fault({{"op", "connect"}, {"action", "stall"}, {"ms", 120000}});
  ZfSession s = NewSession();
  ASSERT_NE(s, nullptr);
  std::string first = "not read", again = "not read";
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    Display display;
    if (ShownOn(display)) {
      auto judged = [&](std::string& verdict) {
        verdict = Judge(display.Read(gShown.window, gShown.width, gShown.height));
        return verdict.empty();
      };
      WaitFor([&] { return judged(first); });
      const uint32_t cover = display.Cover(gShown.window, gShown.width, gShown.height, kCoverColour);
      WaitFor([&] { return display.Viewable(cover); });
      display.Remove(cover);
      // Drawn again while the login still waits.
      WaitFor([&] { return judged(again); });
    }
    ReleaseUntil(returned);
  });
  EXPECT_EQ(zc::sdk::zovafyLogin(s), 1) << zc::sdk::zovafyLastError();
  returned = true;
  reader.join();
  EXPECT_EQ(first, "") << "while the login waited";
  EXPECT_EQ(again, "") << "after a window covered it while the login waited";
  zc::sdk::zovafyLogout(s);
}

// The user closes the window while the provider says nothing: the login ends
// then, without another word to that provider, and the mode learns that the
// user chose it.
TEST_F(ProgressDisplay, ClosingTheWindowEndsTheWait) {
  Provider::Get().Fault({{"op", "connect"}, {"action", "stall"}, {"ms", 120000}});
  ZfSession s = NewSession();
  ASSERT_NE(s, nullptr);
  std::atomic<bool> returned{false};
  std::thread closer([&] {
    Display display;
    if (ShownOn(display)) {
      display.AskToClose(gShown.window);
      WaitFor([&] { return returned.load(); });
    }
    // Only when the close did not end the login: the test ends, and fails.
    ReleaseUntil(returned);
  });
  const int64_t loggedIn = zc::sdk::zovafyLogin(s);
  returned = true;
  closer.join();
  EXPECT_EQ(loggedIn, 0);
  EXPECT_TRUE(context.connectionCancelled);
  EXPECT_EQ(context.session, nullptr);
  EXPECT_EQ(zc::CurrentProgressWindow(), nullptr);
  EXPECT_EQ(Requests("login"), 0u);
  EXPECT_EQ(Requests("disconnect"), 0u);
}

// The update download's bar: the window system's close request is the
// user's; the program's own close is not.
TEST_F(ProgressDisplay, DownloadBarTakesTheCloseRequest) {
  zc::ShowProgressBar(1, 200, 30, nullptr, "Download...");
  QWidget* bar = zc::CurrentProgressBar();
  ASSERT_NE(bar, nullptr);
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (!(bar->windowHandle() != nullptr && bar->windowHandle()->isExposed()) && Clock::now() < give_up)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(zc::ProgressBarClosedByUser());
  display_.AskToClose(static_cast<uint32_t>(bar->winId()));
  while (!zc::ProgressBarClosedByUser() && Clock::now() < give_up)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(zc::ProgressBarClosedByUser());
  zc::CloseProgressBar();

  zc::ShowProgressBar(1, 200, 30, nullptr, "Download...");
  zc::CloseProgressBar();
  EXPECT_FALSE(zc::ProgressBarClosedByUser());
}

}  // namespace
}  // namespace progress_display_test
