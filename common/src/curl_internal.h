// Shared between the transport's sources; not part of the interface.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "common/transport.h"

namespace zf::curl_detail {

// The certificate checks a handle gets, decided once per set-up so that the
// pool key and the handle agree.
struct TlsChecks {
  int64_t ignoreFlag = 0;   // context flag or forceIgnore, as 0/1
  bool envPeerOff = false;  // ZF_IGNORESSL >= 1 (read only when ignoreFlag is 0)
  long verifyPeer() const { return ignoreFlag != 0 || envPeerOff ? 0 : 1; }
  long verifyHost() const { return ignoreFlag != 0 ? 0 : 2; }
};

TlsChecks DecideTlsChecks(const CURL_Context* ctx, int64_t forceIgnore);

// The set-up behind _curl_initConnection with the protocols libcurl may use
// ("http,https" for requests, "smtp,smtps" for mail).
CURL* InitConnection(const std::string& url, const CURL_Context* ctx, int64_t useTls, int64_t forceIgnore,
                     const TlsChecks& checks, const char* protocols);

// Real progress: an http(s) transfer that moves less than this many bytes a
// second for that many seconds is given up. A slow line still moves kilobytes
// a second; a peer that trickles a few bytes to keep the connection alive
// does not.
constexpr long kLowSpeedLimit = 1024;
constexpr long kLowSpeedTime = 60;
// Mail servers may think for a while between replies; the old rule stays.
constexpr long kMailLowSpeedLimit = 1;
constexpr long kMailLowSpeedTime = 120;
// Answers kept in memory are small; a minute is ample even on a slow line.
constexpr int64_t kAnswerTimeLimitMs = 60000;

// Setters of the shared settings (transport_testing.h).
struct Settings {
  std::atomic<long> lowSpeedLimit{kLowSpeedLimit};
  std::atomic<long> lowSpeedTime{kLowSpeedTime};
  std::atomic<int64_t> responseCap{kMaxAnswerBytes};
  std::atomic<int64_t> answerTimeLimitMs{kAnswerTimeLimitMs};
};
Settings& S();

void SleepMilliseconds(int64_t ms);

// Forgets the loaded library and the found CA path.
void ResetBinding();
void ResetFoundCaPath();
bool LibraryLoaded();
void ResetPool();

}  // namespace zf::curl_detail
