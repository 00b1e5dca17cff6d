// Stand-ins for an X display and a Wayland compositor on sockets of the
// test's own, each failing (or answering) in one way, for the program's check
// of the named displays. An X stand-in holds the abstract socket of a display
// number nobody serves (libxcb tries that socket first), so it needs no
// rights on /tmp/.X11-unix; a compositor's socket is a path of the test's.
#pragma once
#include <memory>
#include <string>
#include <thread>
#include <vector>

enum class StandInWay {
  kNeverAnswers,         // listens but never accepts: connections wait in its queue
  kCloses,               // accepts and closes at once
  kGarbage,              // accepts and sends bytes that are no protocol, then nothing
  kSetupThenNothing,     // X: answers the connection setup, then no request
  kAnswers,              // X: the setup and GetInputFocus; Wayland: the registry
                         // (offering its globals) and wl_display.sync
  kAnswersNoCompositor,  // Wayland: answers the round trip, offers no globals
  kResetsInSetup,        // X: closes the first connection once its setup came, as
                         // a server resetting after its last client left does;
                         // answers the next ones
  kRefuses               // X: refuses each setup, with kRefusal as the reason
};

// The reason a refusing X stand-in gives.
inline const char kRefusal[] = "stand-in refuses the connection\n";

// What a compositor offers Qt's windows: surfaces, shared-memory buffers and
// a shell.
inline const std::vector<std::string> kWindowGlobals = {"wl_compositor", "wl_shm", "xdg_wm_base"};

class DisplayStandIn {
 public:
  // An X display of its own; name() is ":N".
  static std::unique_ptr<DisplayStandIn> X(StandInWay way);
  // A compositor at `path` whose registry offers `globals` (kAnswers);
  // name() is the path.
  static std::unique_ptr<DisplayStandIn> Wayland(const std::string& path, StandInWay way,
                                                 const std::vector<std::string>& globals = kWindowGlobals);
  ~DisplayStandIn();
  DisplayStandIn(const DisplayStandIn&) = delete;
  DisplayStandIn& operator=(const DisplayStandIn&) = delete;

  const std::string& name() const { return name_; }

 private:
  struct Connection {
    int fd;
    std::string in;
    bool setupDone = false;
    uint16_t sequence = 0;
  };
  DisplayStandIn(bool x, StandInWay way, int listenFd, std::string name);
  void Serve();
  void Accept();
  // False when the connection is to be closed.
  bool Read(Connection& c);
  void AnswerX(Connection& c);
  void AnswerWayland(Connection& c);

  bool x_;
  StandInWay way_;
  int listen_;
  std::string name_;
  std::vector<std::string> globals_;
  bool reset_ = false;  // kResetsInSetup: the first connection was closed
  int stop_[2] = {-1, -1};
  std::vector<Connection> connections_;
  std::thread thread_;
};
