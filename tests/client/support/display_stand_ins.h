// Stand-ins for an X display and a Wayland compositor on sockets of the
// test's own, each failing (or answering) in one way, for the program's check
// of the named displays. An X stand-in holds the abstract socket of a display
// number nobody serves (libxcb tries that socket first), so it needs no
// rights on /tmp/.X11-unix; a compositor's socket is a path of the test's.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

enum class StandInWay {
  kNeverAnswers,          // listens but never accepts: connections wait in its queue
  kCloses,                // accepts and closes at once
  kGarbage,               // accepts and sends bytes that are no protocol, then nothing
  kSetupThenNothing,      // X: answers the connection setup, then no request
  kAnswers,               // X: the setup and GetInputFocus; Wayland: the registry
                          // (offering its globals) and wl_display.sync
  kAnswersNoCompositor,   // Wayland: answers the round trip, offers no globals
  kResetsInSetup,         // X: closes the first connection once its setup came, as
                          // a server resetting after its last client left does;
                          // answers the next ones
  kResetsWhenLastLeaves,  // X: answers as kAnswers, but once the last connection
                          // it set up has gone, closes the next one when its
                          // setup comes (a server resetting then does)
  kRefuses                // X: refuses each setup, with kRefusal as the reason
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
  bool reset_ = false;  // kResetsInSetup: the first connection was closed;
                        // kResetsWhenLastLeaves: the last set-up one has gone
  int stop_[2] = {-1, -1};
  std::vector<Connection> connections_;
  std::thread thread_;
};

// An X connection of the test's own to the display `name` (":N"), made as a
// client makes it (setup without authorisation): its descriptor once the
// server answered the setup, -1 when it closed or refused it.
int ConnectX(const std::string& name);

// A fresh Xvfb of the test's own (its default: it resets when its last
// client leaves) behind a relay on a display of its own, name(). The relay
// passes everything on, descriptors too, and sets up, for certain, the
// timing a loaded machine gives now and then: when the last connection whose
// setup the server answered leaves, it stops the server (SIGSTOP) before it
// passes the close on, and lets it go on only once the next connection's
// setup has been passed on. The server then takes the close and the new
// connection at once: it resets and closes the new connection in its setup.
// A server stopped so that no connection follows goes on after a few
// seconds.
class XvfbWithResetRace {
 public:
  XvfbWithResetRace();  // throws when the Xvfb does not start
  ~XvfbWithResetRace();
  XvfbWithResetRace(const XvfbWithResetRace&) = delete;
  XvfbWithResetRace& operator=(const XvfbWithResetRace&) = delete;

  // The relay's display.
  const std::string& name() const { return name_; }
  // The Xvfb's own display, reached without the relay.
  const std::string& serverName() const { return serverName_; }
  // Connections through the relay whose setup the server answered, and those
  // it closed before it answered them.
  int setUp() const { return setUp_; }
  int closedInSetup() const { return closedInSetup_; }

 private:
  struct Pair;
  void Serve();
  void Accept();
  // False when the pair is to be closed.
  bool FromClient(Pair& p);
  bool FromServer(Pair& p);
  void Close(Pair& p, bool byClient);
  void StopServer();
  void ResumeServer();

  pid_t xvfb_ = -1;
  int listen_ = -1;
  std::string name_, serverName_;
  int stop_[2] = {-1, -1};
  std::vector<std::unique_ptr<Pair>> pairs_;
  int running_ = 0;        // pairs whose setup was answered and whose client is there
  bool stopped_ = false;   // the server is stopped, waiting for the next setup
  int64_t stoppedAt_ = 0;  // ms, monotonic
  std::atomic<int> setUp_{0}, closedInSetup_{0};
  std::thread thread_;
};
