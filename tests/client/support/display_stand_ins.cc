#include "display_stand_ins.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

int ListenOn(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t Get16(const std::string& s, size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}
size_t Pad4(size_t n) { return (n + 3) & ~size_t{3}; }

void SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A successful X connection setup without screens, formats or vendor: what
// libxcb needs to call the connection open.
std::string XSetupReply() {
  std::string body;
  Put32(body, 1);                                                             // release
  Put32(body, 0x00200000);                                                    // resource id base
  Put32(body, 0x001fffff);                                                    // resource id mask
  Put32(body, 0);                                                             // motion buffer
  Put16(body, 0);                                                             // vendor length
  Put16(body, 0xffff);                                                        // largest request
  body += std::string{'\0', '\0', '\0', '\0', '\x20', '\0', '\x08', '\xff'};  // roots, formats, orders, keycodes
  Put32(body, 0);
  std::string reply = {'\x01', '\0'};
  Put16(reply, 11);
  Put16(reply, 0);
  Put16(reply, static_cast<uint16_t>(body.size() / 4));
  return reply + body;
}

// Listens on the abstract socket of an X display number whose named socket
// nobody serves (libxcb would try that one when the abstract one refused);
// `name` becomes ":N".
int ListenOnFreeXDisplay(std::string& name) {
  const std::string sockets = [] {
    std::ifstream in("/proc/net/unix");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  for (int n = 5000; n < 6000; ++n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 || sockets.find(path + "\n") != std::string::npos) continue;
    const int fd = ListenOn(path, true);
    if (fd < 0) continue;
    name = ":" + std::to_string(n);
    return fd;
  }
  throw std::runtime_error("no free X display number");
}

// The abstract socket of X display `name` (":N"), connected; -1 when that
// fails.
int ConnectXSocket(const std::string& name) {
  const std::string path = "/tmp/.X11-unix/X" + name.substr(1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, path.data(), path.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The length of the X connection setup request at the start of `in`, 0
// while its head is not all there.
size_t XSetupLength(const std::string& in) {
  if (in.size() < 12) return 0;
  return 12 + Pad4(Get16(in, 6)) + Pad4(Get16(in, 8));
}

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

std::unique_ptr<DisplayStandIn> DisplayStandIn::X(StandInWay way) {
  std::string name;
  const int fd = ListenOnFreeXDisplay(name);
  return std::unique_ptr<DisplayStandIn>(new DisplayStandIn(true, way, fd, name));
}

std::unique_ptr<DisplayStandIn> DisplayStandIn::Wayland(const std::string& path, StandInWay way,
                                                        const std::vector<std::string>& globals) {
  const int fd = ListenOn(path, false);
  if (fd < 0) throw std::runtime_error("cannot listen on " + path);
  std::unique_ptr<DisplayStandIn> standIn(new DisplayStandIn(false, way, fd, path));
  standIn->globals_ = globals;
  return standIn;
}

DisplayStandIn::DisplayStandIn(bool x, StandInWay way, int listenFd, std::string name)
    : x_(x), way_(way), listen_(listenFd), name_(std::move(name)) {
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { Serve(); });
}

DisplayStandIn::~DisplayStandIn() {
  (void)!write(stop_[1], "x", 1);
  thread_.join();
  for (const Connection& c : connections_) close(c.fd);
  close(listen_);
  close(stop_[0]);
  close(stop_[1]);
  if (!x_) unlink(name_.c_str());
}

void DisplayStandIn::Serve() {
  for (;;) {
    std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}};
    if (way_ != StandInWay::kNeverAnswers) fds.push_back({listen_, POLLIN, 0});
    const size_t first = fds.size();
    for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) return;
    // Connections first: accepting may add to the list.
    for (size_t i = connections_.size(); i-- > 0;) {
      if (fds[first + i].revents == 0) continue;
      if (!Read(connections_[i])) {
        close(connections_[i].fd);
        const bool wasSetUp = connections_[i].setupDone;
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
        if (way_ == StandInWay::kResetsWhenLastLeaves && wasSetUp &&
            std::none_of(connections_.begin(), connections_.end(), [](const Connection& c) { return c.setupDone; }))
          reset_ = true;
      }
    }
    if (first > 1 && fds[1].revents != 0) Accept();
  }
}

void DisplayStandIn::Accept() {
  const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (way_ == StandInWay::kCloses) {
    close(fd);
    return;
  }
  // Neither a setup reply nor a message header: an X client waits for the
  // length it seems to announce, a Wayland client finds no message in it.
  if (way_ == StandInWay::kGarbage) SendAll(fd, "this is no display server\n");
  connections_.push_back(Connection{fd, {}});
}

bool DisplayStandIn::Read(Connection& c) {
  char buf[4096];
  const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  c.in.append(buf, static_cast<size_t>(n));
  if (way_ == StandInWay::kGarbage) {
    c.in.clear();
    return true;
  }
  if (x_)
    AnswerX(c);
  else
    AnswerWayland(c);
  return true;
}

void DisplayStandIn::AnswerX(Connection& c) {
  if (!c.setupDone) {
    // byte order, pad, major, minor, name length, data length, pad; name; data
    const size_t size = XSetupLength(c.in);
    if (size == 0 || c.in.size() < size) return;
    if (way_ == StandInWay::kResetsInSetup && !reset_) {
      reset_ = true;
      shutdown(c.fd, SHUT_RDWR);
      return;
    }
    if (way_ == StandInWay::kResetsWhenLastLeaves && reset_) {
      reset_ = false;
      shutdown(c.fd, SHUT_RDWR);
      return;
    }
    if (way_ == StandInWay::kRefuses) {
      // Failed: reason length, protocol 11.0, the reason's length in words.
      std::string reason = kRefusal;
      const size_t length = reason.size();
      reason.resize(Pad4(length), '\0');
      std::string reply = {'\0', static_cast<char>(length)};
      Put16(reply, 11);
      Put16(reply, 0);
      Put16(reply, static_cast<uint16_t>(reason.size() / 4));
      SendAll(c.fd, reply + reason);
      shutdown(c.fd, SHUT_RDWR);
      return;
    }
    c.in.erase(0, size);
    c.setupDone = true;
    SendAll(c.fd, XSetupReply());
  }
  while (c.in.size() >= 4) {
    const size_t size = std::max<size_t>(4, size_t{Get16(c.in, 2)} * 4);
    if (c.in.size() < size) return;
    const uint8_t opcode = static_cast<uint8_t>(c.in[0]);
    c.in.erase(0, size);
    ++c.sequence;
    if ((way_ != StandInWay::kAnswers && way_ != StandInWay::kResetsInSetup &&
         way_ != StandInWay::kResetsWhenLastLeaves) ||
        opcode != 43)
      continue;
    // GetInputFocus: focus PointerRoot, revert to parent.
    std::string reply = {'\x01', '\x02'};
    Put16(reply, c.sequence);
    Put32(reply, 0);
    Put32(reply, 1);
    reply.resize(32, '\0');
    SendAll(c.fd, reply);
  }
}

void DisplayStandIn::AnswerWayland(Connection& c) {
  while (c.in.size() >= 8) {
    const uint32_t object = Get32(c.in, 0), word = Get32(c.in, 4);
    const size_t size = word >> 16;
    if (size < 8 || c.in.size() < size) return;
    const uint32_t opcode = word & 0xffff;
    const uint32_t newId = size >= 12 ? Get32(c.in, 8) : 0;
    c.in.erase(0, size);
    if (object != 1) continue;
    std::string out;
    if (opcode == 1 && way_ == StandInWay::kAnswers) {
      // wl_registry.global(name, interface, version 1) for each global
      uint32_t number = 0;
      for (const std::string& global : globals_) {
        std::string interface = global;
        interface.resize(Pad4(global.size() + 1), '\0');
        Put32(out, newId);
        Put32(out, static_cast<uint32_t>(8 + 4 + 4 + interface.size() + 4) << 16);
        Put32(out, ++number);
        Put32(out, static_cast<uint32_t>(global.size() + 1));
        out += interface;
        Put32(out, 1);
      }
    } else if (opcode == 0) {
      // wl_callback.done, then wl_display.delete_id
      Put32(out, newId);
      Put32(out, 12u << 16);
      Put32(out, 1);
      Put32(out, 1);
      Put32(out, (12u << 16) | 1);
      Put32(out, newId);
    }
    SendAll(c.fd, out);
  }
}

int ConnectX(const std::string& name) {
  const int fd = ConnectXSocket(name);
  if (fd < 0) return -1;
  // byte order, pad, protocol 11.0, no authorisation
  std::string setup = {'l', '\0'};
  Put16(setup, 11);
  Put16(setup, 0);
  Put16(setup, 0);
  Put16(setup, 0);
  Put16(setup, 0);
  SendAll(fd, setup);
  pollfd p{fd, POLLIN, 0};
  char status = 0;
  if (poll(&p, 1, 20000) == 1 && recv(fd, &status, 1, 0) == 1 && status == 1) return fd;
  close(fd);
  return -1;
}

namespace {

// How long the relay keeps the server stopped when no connection follows.
constexpr int64_t kStoppedMs = 30000;

// Reads what `from` sent, with the descriptors that came along; <= 0 when it
// closed or failed.
ssize_t ReceiveWithDescriptors(int from, char* buf, size_t size, std::vector<int>& fds) {
  iovec data{buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    for (size_t i = 0; i < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  return n;
}

// Sends `size` bytes to `to`, the descriptors with the first of them, and
// closes the descriptors; false when that fails.
bool SendWithDescriptors(int to, const char* buf, size_t size, std::vector<int>& fds) {
  alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))] = {};
  size_t sent = 0;
  bool ok = true;
  while (ok && sent < size) {
    iovec data{const_cast<char*>(buf + sent), size - sent};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (sent == 0 && !fds.empty()) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
      cmsghdr* h = CMSG_FIRSTHDR(&message);
      h->cmsg_level = SOL_SOCKET;
      h->cmsg_type = SCM_RIGHTS;
      h->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
      std::memcpy(CMSG_DATA(h), fds.data(), fds.size() * sizeof(int));
    }
    const ssize_t n = sendmsg(to, &message, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      ok = false;
  }
  for (int fd : fds) close(fd);
  fds.clear();
  return ok;
}

char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

}  // namespace

struct XvfbWithResetRace::Pair {
  int client = -1, server = -1;
  std::string setup;      // the client's setup request, until it is whole
  bool answered = false;  // the server's answer to the setup came
  bool counted = false;   // the server set it up, and the client is there
};

XvfbWithResetRace::XvfbWithResetRace() {
  // The Xvfb writes its display number to `ready` once it takes connections.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int readyFd = ready[1] == 3 ? 4 : 3;
  const std::string readyArg = std::to_string(readyFd);
  std::vector<std::string> args = {"Xvfb", "-displayfd", readyArg, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], readyFd);
  const int spawned = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  std::string number;
  const int64_t deadline = NowMs() + 60000;  // slow on a busy machine
  while (spawned == 0 && number.find('\n') == std::string::npos) {
    pollfd p{ready[0], POLLIN, 0};
    const int64_t left = deadline - NowMs();
    char buf[16];
    ssize_t n = 0;
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1 || (n = read(ready[0], buf, sizeof buf)) <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (spawned != 0 || number.find('\n') == std::string::npos) {
    if (spawned == 0) {
      kill(xvfb_, SIGKILL);
      waitpid(xvfb_, nullptr, 0);
    }
    throw std::runtime_error("Xvfb did not start");
  }
  serverName_ = ":" + number.substr(0, number.find('\n'));
  listen_ = ListenOnFreeXDisplay(name_);
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { Serve(); });
}

XvfbWithResetRace::~XvfbWithResetRace() {
  (void)!write(stop_[1], "x", 1);
  thread_.join();
  for (const auto& p : pairs_) {
    close(p->client);
    if (p->server >= 0) close(p->server);
  }
  close(listen_);
  close(stop_[0]);
  close(stop_[1]);
  kill(xvfb_, SIGCONT);
  kill(xvfb_, SIGTERM);
  while (waitpid(xvfb_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void XvfbWithResetRace::Serve() {
  for (;;) {
    std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    for (const auto& p : pairs_) {
      fds.push_back({p->client, POLLIN, 0});
      fds.push_back({p->server, POLLIN, 0});  // none yet: -1, left out
    }
    const int timeout = stopped_ ? static_cast<int>(std::max<int64_t>(0, stoppedAt_ + kStoppedMs - NowMs())) : -1;
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents != 0) return;
    if (stopped_ && NowMs() - stoppedAt_ >= kStoppedMs) ResumeServer();
    for (size_t i = pairs_.size(); i-- > 0;) {
      Pair& p = *pairs_[i];
      bool byClient = false, closed = false;
      if (fds[2 + 2 * i].revents != 0 && !FromClient(p)) closed = byClient = true;
      if (!closed && fds[3 + 2 * i].revents != 0 && !FromServer(p)) closed = true;
      if (!closed) continue;
      Close(p, byClient);
      pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (fds[1].revents != 0) Accept();
  }
}

void XvfbWithResetRace::Accept() {
  const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  pairs_.push_back(std::make_unique<Pair>());
  pairs_.back()->client = fd;
}

bool XvfbWithResetRace::FromClient(Pair& p) {
  char buf[65536];
  std::vector<int> fds;
  const ssize_t n = ReceiveWithDescriptors(p.client, buf, sizeof buf, fds);
  if (n <= 0 || p.server >= 0) {
    if (n <= 0) {
      for (int fd : fds) close(fd);
      return false;
    }
    return SendWithDescriptors(p.server, buf, static_cast<size_t>(n), fds);
  }
  for (int fd : fds) close(fd);
  // The server sees the connection once its setup request is whole.
  p.setup.append(buf, static_cast<size_t>(n));
  const size_t size = XSetupLength(p.setup);
  if (size == 0 || p.setup.size() < size) return true;
  p.server = ConnectXSocket(serverName_);
  if (p.server < 0) return false;
  SendAll(p.server, p.setup);
  p.setup.clear();
  if (stopped_) ResumeServer();
  return true;
}

bool XvfbWithResetRace::FromServer(Pair& p) {
  char buf[65536];
  std::vector<int> fds;
  const ssize_t n = ReceiveWithDescriptors(p.server, buf, sizeof buf, fds);
  if (n <= 0) {
    for (int fd : fds) close(fd);
    return false;
  }
  if (!p.answered) {
    p.answered = true;
    if (buf[0] == 1) {
      p.counted = true;
      ++running_;
      ++setUp_;
    }
  }
  return SendWithDescriptors(p.client, buf, static_cast<size_t>(n), fds);
}

void XvfbWithResetRace::Close(Pair& p, bool byClient) {
  if (p.counted) {
    --running_;
    // The last client leaves: the server takes its close only together
    // with the next connection.
    if (byClient && running_ == 0) StopServer();
  } else if (!byClient && !p.answered) {
    ++closedInSetup_;
  }
  close(p.client);
  if (p.server >= 0) close(p.server);
}

void XvfbWithResetRace::StopServer() {
  kill(xvfb_, SIGSTOP);
  // Stopped for certain before anything else reaches it.
  for (int i = 0; i < 5000 && ProcessState(xvfb_) != 'T'; ++i) usleep(1000);
  stopped_ = true;
  stoppedAt_ = NowMs();
}

void XvfbWithResetRace::ResumeServer() {
  kill(xvfb_, SIGCONT);
  stopped_ = false;
}
