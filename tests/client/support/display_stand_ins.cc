#include "display_stand_ins.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

}  // namespace

std::unique_ptr<DisplayStandIn> DisplayStandIn::X(StandInWay way) {
  // A number whose abstract socket this test can hold and whose named socket
  // nobody serves (libxcb would try that one when the abstract one refused).
  const std::string sockets = [] {
    std::ifstream in("/proc/net/unix");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  for (int n = 5000; n < 6000; ++n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 || sockets.find(path + "\n") != std::string::npos) continue;
    const int fd = ListenOn(path, true);
    if (fd >= 0) return std::unique_ptr<DisplayStandIn>(new DisplayStandIn(true, way, fd, ":" + std::to_string(n)));
  }
  throw std::runtime_error("no free X display number");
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
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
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
    if (c.in.size() < 12) return;
    const size_t size = 12 + Pad4(Get16(c.in, 6)) + Pad4(Get16(c.in, 8));
    if (c.in.size() < size) return;
    if (way_ == StandInWay::kResetsInSetup && !reset_) {
      reset_ = true;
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
    if ((way_ != StandInWay::kAnswers && way_ != StandInWay::kResetsInSetup) || opcode != 43) continue;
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
