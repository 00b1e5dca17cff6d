#include "app/window_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config/program_password.h"
#include "common/ascii.h"

namespace zc {
namespace {

WindowModuleLoader gLoader = nullptr;
enum class ModuleState { kNotLoaded, kLoaded, kFailed };
ModuleState gState = ModuleState::kNotLoaded;

// The interface font asked for before the module was there.
struct FontRequest {
  bool asked = false;
  std::string family;
  int64_t pointSize = 0;
};
FontRequest gFont;

std::string Variable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// How long the named displays may take, together, to answer: the authority
// file, the connection, its setup and one request answered. Enough for a
// display forwarded over a slow link; past it a frozen X server or a stalled
// forwarding counts as no display, so no mode waits on it for ever.
constexpr int64_t kDisplayAnswerMs = 4000;

// An authority file holds a few entries of some dozen bytes each. libxcb
// reads it, here and again in Qt, without a time limit: anything but a
// regular file (a FIFO blocks its reader) or a huge one would keep it.
constexpr off_t kMaxAuthorityBytes = 1 << 20;

// The wl_display requests and the ids the check gives its new objects.
constexpr uint32_t kWlDisplay = 1, kWlRegistry = 2, kWlCallback = 3;
constexpr uint32_t kWlDisplaySync = 0, kWlDisplayGetRegistry = 1, kWlDisplayError = 0;
// A registry announces a few dozen globals; a compositor that sends far more
// before the round trip ends is not one.
constexpr size_t kMaxWaylandReply = 256 * 1024;

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Waits for `events` on `fd` until `deadline`; false when the time is up.
// What is there already counts even past the deadline (the other display
// may have taken the time).
bool WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t left = std::max<int64_t>(0, deadline - NowMs());
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0 && left == 0) return false;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The authority file libxcb will read (XAUTHORITY, else ~/.Xauthority) can
// be read at once: missing or unreadable is fine (the connection goes
// without), a regular file of sensible size too, and a device that ends at
// once (XAUTHORITY=/dev/null says "none").
bool XAuthorityReadable() {
  const char* named = std::getenv("XAUTHORITY");
  std::string path;
  if (named != nullptr)
    path = named;
  else if (const char* home = std::getenv("HOME"); home != nullptr)
    path = std::string(home) + "/.Xauthority";
  if (path.empty()) return true;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st {};
  bool readable = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    readable = st.st_size <= kMaxAuthorityBytes;
  } else if (S_ISCHR(st.st_mode)) {
    char c;
    readable = read(fd, &c, 1) == 0;
  }
  close(fd);
  return readable;
}

// An X server resets when its last client leaves (Xvfb and Xorg do unless
// told not to) and closes, without a word, the connections still in their
// setup; a start on a busy machine often meets that. libxcb gives no reason
// for a failure, so a connection that fails is tried again: one made after
// the close waits for the reset to end. A few tries, so that a display where
// nothing listens, or one that refuses, is still not waited on.
constexpr int kXConnectTries = 5;

// The check's X connection, once it answered: held, never used, until the
// windows have their own. The server does not reset while a client is
// connected, so Qt's connection is not closed in its setup by a reset that
// the check's leaving would start (Qt ends the process then).
int gCheckConnection = -1;

void HoldCheckConnection(int fd) {
  CloseCheckConnection();
  gCheckConnection = fd;
}

// The X display asked in a child process, through the library Qt's X
// platform uses (its name rules and authorisation included): the
// connection, its setup and one request answered. libxcb has no time limit,
// so the child is ended at the deadline instead; nothing of the check stays
// blocked in the program.
class XDisplayProbe {
 public:
  explicit XDisplayProbe(const std::string& name) {
    if (!XAuthorityReadable()) return;
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr) return;
    auto openDisplay = reinterpret_cast<decltype(&xcb_connect)>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<decltype(&xcb_connection_has_error)>(dlsym(xcb, "xcb_connection_has_error"));
    auto getFocus = reinterpret_cast<decltype(&xcb_get_input_focus)>(dlsym(xcb, "xcb_get_input_focus"));
    auto focusReply = reinterpret_cast<decltype(&xcb_get_input_focus_reply)>(dlsym(xcb, "xcb_get_input_focus_reply"));
    auto disconnect = reinterpret_cast<decltype(&xcb_disconnect)>(dlsym(xcb, "xcb_disconnect"));
    auto socketOf = reinterpret_cast<decltype(&xcb_get_file_descriptor)>(dlsym(xcb, "xcb_get_file_descriptor"));
    int answer[2];
    if (openDisplay == nullptr || hasError == nullptr || getFocus == nullptr || focusReply == nullptr ||
        disconnect == nullptr || socketOf == nullptr ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answer) != 0) {
      dlclose(xcb);
      return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Ended with the program too, should that be killed first.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      close(answer[0]);
      signal(SIGPIPE, SIG_IGN);
      bool answered = false;
      xcb_connection_t* connection = nullptr;
      for (int tries = 0; tries < kXConnectTries && !answered; ++tries) {
        // libxcb writes a server's refusal to stderr: once is enough.
        if (tries == 1) {
          const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
          if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
          }
        }
        connection = openDisplay(name.c_str(), nullptr);
        answered = connection != nullptr && hasError(connection) == 0;
        if (answered) {
          xcb_get_input_focus_reply_t* reply = focusReply(connection, getFocus(connection), nullptr);
          answered = reply != nullptr;
          free(reply);
        }
        if (!answered) disconnect(connection);
      }
      // The answer carries the connection: it stays open in the program
      // after this process has gone.
      if (answered && !SendWithDescriptor(answer[1], socketOf(connection))) (void)!write(answer[1], "1", 1);
      _exit(0);
    }
    close(answer[1]);
    dlclose(xcb);
    if (pid_ < 0) {
      close(answer[0]);
      return;
    }
    answer_ = answer[0];
  }
  ~XDisplayProbe() {
    Answered(0);
    if (connection_ >= 0) close(connection_);
  }
  XDisplayProbe(const XDisplayProbe&) = delete;
  XDisplayProbe& operator=(const XDisplayProbe&) = delete;

  // Whether the child said the display answered by `deadline`; the child is
  // ended either way.
  bool Answered(int64_t deadline) {
    if (pid_ <= 0) return false;
    bool answered = false;
    if (WaitFor(answer_, POLLIN, deadline)) {
      char c = 0;
      int fd = -1;
      answered = ReceiveWithDescriptor(answer_, c, fd) && c == '1';
      if (answered)
        connection_ = fd;
      else if (fd >= 0)
        close(fd);
    }
    close(answer_);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return answered;
  }

  // The connection that answered (the caller closes it), -1 when it did not
  // come with the answer.
  int TakeConnection() { return std::exchange(connection_, -1); }

 private:
  // A message of one byte with room for one descriptor beside it.
  struct OneByteMessage {
    explicit OneByteMessage(char* byte) : data{byte, 1} {
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
    }
    OneByteMessage(const OneByteMessage&) = delete;
    OneByteMessage& operator=(const OneByteMessage&) = delete;
    iovec data;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
  };

  // One byte, "1", with `fd` beside it.
  static bool SendWithDescriptor(int to, int fd) {
    if (fd < 0) return false;
    char one = '1';
    OneByteMessage m(&one);
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(to, &m.message, MSG_NOSIGNAL) == 1;
  }

  // One byte and the descriptor that came with it (-1: none), closed on exec.
  static bool ReceiveWithDescriptor(int from, char& c, int& fd) {
    OneByteMessage m(&c);
    msghdr& message = m.message;
    ssize_t n;
    do {
      n = recvmsg(from, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    fd = -1;
    if (n < 0) return false;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
      if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(h) + i * sizeof(int), sizeof received);
        if (fd < 0)
          fd = received;
        else
          close(received);
      }
    }
    return n == 1;
  }

  pid_t pid_ = -1;
  int answer_ = -1;
  int connection_ = -1;
};

void Put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
uint32_t Get32(const std::string& in, size_t at) {
  uint32_t v;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

// The check's time limit; a build for tests takes a shorter one from
// ZOVAFY_TEST_DISPLAY_WAIT_MS, so that runs against displays that never
// answer do not each wait the whole limit.
int64_t DisplayAnswerMs() {
#if ZOVAFY_TEST_HOOKS
  if (const char* ms = std::getenv("ZOVAFY_TEST_DISPLAY_WAIT_MS"); ms != nullptr && std::atoi(ms) > 0) {
    return std::min<int64_t>(std::atoi(ms), kDisplayAnswerMs);
  }
#endif
  return kDisplayAnswerMs;
}

// Qt's own plugin folder: the one its library was built for, in a build for
// tests the folder ZOVAFY_TEST_QT_PLUGINS names.
std::string QtPluginFolder() {
#if ZOVAFY_TEST_HOOKS
  if (const char* folder = std::getenv("ZOVAFY_TEST_QT_PLUGINS"); folder != nullptr) return folder;
#endif
  return ZOVAFY_QT_PLUGIN_FOLDER;
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// Qt's Wayland platform plugin where Qt looks for platform plugins:
// QT_QPA_PLATFORM_PLUGIN_PATH, then "platforms" in each folder of
// QT_PLUGIN_PATH, in Qt's own plugin folder and beside the program. Without
// it Qt ends the process when told to use Wayland.
bool WaylandPluginPresent() {
  std::vector<std::string> folders;
  if (const std::string platforms = Variable("QT_QPA_PLATFORM_PLUGIN_PATH"); !platforms.empty())
    folders.push_back(platforms);
  const std::string pluginPath = Variable("QT_PLUGIN_PATH");
  for (size_t start = 0; start <= pluginPath.size();) {
    size_t end = pluginPath.find(':', start);
    if (end == std::string::npos) end = pluginPath.size();
    if (end > start) folders.push_back(pluginPath.substr(start, end - start) + "/platforms");
    start = end + 1;
  }
  folders.push_back(QtPluginFolder() + "/platforms");
  if (const std::string program = ProgramFolder(); !program.empty()) folders.push_back(program + "/platforms");
  for (const std::string& folder : folders) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    bool found = false;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind("libqwayland-", 0) == 0 && name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
        found = true;
        break;
      }
    }
    closedir(dir);
    if (found) return true;
  }
  return false;
}

// The globals of Qt's Wayland shells, by the names QT_WAYLAND_SHELL_INTEGRATION
// gives them.
constexpr std::pair<const char*, const char*> kWaylandShells[] = {
    {"xdg-shell", "xdg_wm_base"},     {"xdg-shell-v6", "zxdg_shell_v6"},
    {"xdg-shell-v5", "xdg_shell"},    {"wl-shell", "wl_shell"},
    {"ivi-shell", "ivi_application"}, {"fullscreen-shell-v1", "zwp_fullscreen_shell_v1"}};

// What Qt's Wayland plugin needs of a compositor to show its windows:
// surfaces, shared-memory buffers (the windows draw in memory; without them
// the first drawing ends the process) and a shell of those it tries (without
// one its windows never show).
class WaylandNeeds {
 public:
  WaylandNeeds() {
    // The shells Qt tries: those QT_WAYLAND_SHELL_INTEGRATION names, else its
    // own list. A shell of a name Qt does not ship has a global unknown here
    // and is taken on trust.
    std::string names = Variable("QT_WAYLAND_SHELL_INTEGRATION");
    if (names.empty()) names = "xdg-shell;xdg-shell-v6;wl-shell;ivi-shell";
    for (size_t start = 0; start <= names.size();) {
      size_t end = names.find(';', start);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      const auto* known = std::find_if(std::begin(kWaylandShells), std::end(kWaylandShells),
                                       [&name](const auto& shell) { return name == shell.first; });
      if (known == std::end(kWaylandShells))
        shell_ = true;
      else
        shells_.push_back(known->second);
    }
  }
  void Offered(const std::string& global) {
    compositor_ = compositor_ || global == "wl_compositor";
    shm_ = shm_ || global == "wl_shm";
    shell_ = shell_ || std::find(shells_.begin(), shells_.end(), global) != shells_.end();
  }
  bool Met() const { return compositor_ && shm_ && shell_; }

 private:
  std::vector<std::string> shells_;
  bool compositor_ = false, shm_ = false, shell_ = false;
};

// The events the compositor sent so far, read up to the end of the round
// trip; `needs` notes the globals its registry offers.
enum class WaylandReply { kMore, kUsable, kUnusable, kNotWayland };
WaylandReply ReadWaylandEvents(std::string& in, WaylandNeeds& needs) {
  while (in.size() >= 8) {
    const uint32_t object = Get32(in, 0), word = Get32(in, 4);
    const size_t size = word >> 16, opcode = word & 0xffff;
    if (size < 8 || size % 4 != 0) return WaylandReply::kNotWayland;
    if (in.size() < size) break;
    if (object == kWlCallback && opcode == 0) return needs.Met() ? WaylandReply::kUsable : WaylandReply::kUnusable;
    if (object == kWlDisplay && opcode == kWlDisplayError) return WaylandReply::kNotWayland;
    // wl_registry.global: name, interface (length with its NUL, padded), version
    if (object == kWlRegistry && opcode == 0 && size >= 16) {
      const uint32_t length = Get32(in, 12);
      if (length >= 1 && length <= size - 16 && in[16 + length - 1] == '\0')
        needs.Offered(std::string(in.data() + 16, length - 1));
    }
    in.erase(0, size);
  }
  return WaylandReply::kMore;
}

// The compositor's socket (the name itself when absolute, else in
// XDG_RUNTIME_DIR, as the Wayland client library looks for it), asked for
// its globals and a round trip by `deadline`: a socket that accepts is not
// yet a compositor, nor one that lacks what Qt's windows need. Qt's Wayland
// plugin must be there to use it.
bool WaylandDisplayAnswers(const std::string& name, int64_t deadline) {
  if (!WaylandPluginPresent()) return false;
  std::string path = name;
  if (path[0] != '/') {
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime[0] != '/') return false;
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::string request;
    Put32(request, kWlDisplay);
    Put32(request, (12u << 16) | kWlDisplayGetRegistry);
    Put32(request, kWlRegistry);
    Put32(request, kWlDisplay);
    Put32(request, (12u << 16) | kWlDisplaySync);
    Put32(request, kWlCallback);
    size_t sent = 0;
    while (sent < request.size() && WaitFor(fd, POLLOUT, deadline)) {
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) sent += static_cast<size_t>(n);
    }
    std::string in;
    size_t received = 0;
    WaylandNeeds needs;
    WaylandReply reply = WaylandReply::kMore;
    while (sent == request.size() && reply == WaylandReply::kMore && received <= kMaxWaylandReply &&
           WaitFor(fd, POLLIN, deadline)) {
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n < 0) continue;
      in.append(buf, static_cast<size_t>(n));
      received += static_cast<size_t>(n);
      reply = ReadWaylandEvents(in, needs);
    }
    answered = reply == WaylandReply::kUsable;
  }
  close(fd);
  return answered;
}

}  // namespace

// Both displays are asked at once, within one time limit.
DisplayCheck AskDisplays() {
  DisplayCheck check;
  const std::string x = Variable("DISPLAY"), wayland = Variable("WAYLAND_DISPLAY");
  const int64_t deadline = NowMs() + DisplayAnswerMs();
  std::optional<XDisplayProbe> xProbe;
  if (!x.empty()) xProbe.emplace(x);
  check.wayland = !wayland.empty() && WaylandDisplayAnswers(wayland, deadline);
  check.x = xProbe && xProbe->Answered(deadline);
  if (check.x) HoldCheckConnection(xProbe->TakeConnection());
  if (check.x || check.wayland) return check;
  std::vector<std::string> named;
  if (!x.empty()) named.push_back(x + " (DISPLAY)");
  if (!wayland.empty()) named.push_back(wayland + " (WAYLAND_DISPLAY)");
  if (named.size() == 1) check.unreachable = "the display " + named[0];
  if (named.size() == 2) check.unreachable = "the displays " + named[0] + " and " + named[1];
  return check;
}

const DisplayCheck& CheckDisplays() {
  static const DisplayCheck check = AskDisplays();
  return check;
}

bool HasDisplay() { return CheckDisplays().x || CheckDisplays().wayland; }

void CloseCheckConnection() {
  if (gCheckConnection >= 0) close(gCheckConnection);
  gCheckConnection = -1;
}

std::string QtPlatformFor(const std::string& named, const DisplayCheck& check) {
  if (named.empty()) return check.x ? "" : "wayland";
  std::string kept;
  for (size_t start = 0; start <= named.size();) {
    size_t end = named.find(';', start);
    if (end == std::string::npos) end = named.size();
    const std::string entry = named.substr(start, end - start);
    start = end + 1;
    // Qt reads the name before the options in any case.
    const std::string name = zf::AsciiLower(entry.substr(0, entry.find(':')));
    if (name.empty()) continue;
    // The Wayland platforms that draw through X (XComposite) need both.
    const bool needsX = name == "xcb" || name.rfind("wayland-xcomposite", 0) == 0;
    const bool needsWayland = name.rfind("wayland", 0) == 0;
    if ((needsX && !check.x) || (needsWayland && !check.wayland)) continue;
    kept += (kept.empty() ? "" : ";") + entry;
  }
  if (!kept.empty()) return kept;
  return check.x ? "xcb" : "wayland";
}

WindowProcedures WindowlessProcedures() {
  WindowProcedures p;
  p.compose = [](ClientContext&) { ModeNeedsDisplay("compose window"); };
  p.paymentWindow = [](ClientContext&, const std::string&) {
    ModeNeedsDisplay("payment document window");
    return false;
  };
  p.checkProgramPassword = [](ClientContext& ctx) {
    return ProgramPasswordCheck(ctx, [&ctx](const std::string& checkValue, const std::string& accountPassword) {
      return CommandLineProgramPassword(ctx, checkValue, accountPassword);
    });
  };
  p.configDialog = [](ClientContext&) { ModeNeedsDisplay("configuration dialog"); };
  p.identityDialog = [](const std::string&) {
    ModeNeedsDisplay("identity dialog");
    return int64_t{0};
  };
  return p;
}

bool LoadWindowModule() {
  if (gState != ModuleState::kNotLoaded) return gState == ModuleState::kLoaded;
  if (gLoader == nullptr) {
    gState = ModuleState::kFailed;
    CloseCheckConnection();
    return false;
  }
  // The module registers its own procedures over the stand-ins.
  SetWindowProcedures(WindowProcedures{});
  gState = gLoader() ? ModuleState::kLoaded : ModuleState::kFailed;
  // Qt has connected to the display by now, or will not.
  CloseCheckConnection();
  if (gState == ModuleState::kFailed) {
    // Without the module a window is "not available"; where a display is
    // missing anyway, saying so is the better answer. The password still
    // comes from the command line.
    const WindowProcedures windowless = WindowlessProcedures();
    WindowProcedures fallback;
    fallback.checkProgramPassword = windowless.checkProgramPassword;
    SetWindowProcedures(HasDisplay() ? fallback : windowless);
    return false;
  }
  if (gFont.asked) SetLayoutFont(gFont.family, gFont.pointSize);
  return true;
}

void DeferWindowModule(WindowModuleLoader loader) {
  gLoader = loader;
  WindowProcedures p = WindowlessProcedures();
  p.openReader = [](ClientContext& ctx) {
    LoadWindowModule();
    return OpenReaderWindow(ctx);
  };
  p.displayAds = [](ClientContext& ctx, const std::string& adsText) {
    LoadWindowModule();
    DisplayAdsWindow(ctx, adsText);
  };
  p.setClipboardText = [](const std::string& text) { return LoadWindowModule() && SetClipboardText(text); };
  p.setLayoutFont = [](const std::string& family, int64_t pointSize) {
    gFont = FontRequest{true, family, pointSize};
    return false;
  };
  SetWindowProcedures(p);
}

}  // namespace zc
