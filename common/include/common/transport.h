// HTTP(S) transport over libcurl, which is opened at run time as
// "libcurl.so.4": connection contexts and handle set-up, the pool of easy
// handles (one per thread, server, proxy and certificate settings) and the
// request record with its runner. The client's mail sender uses the same
// set-up for smtp/smtps.
#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zf {

// ---- binding ----------------------------------------------------------------

// Every libcurl function the deliverables call, looked up by name in the
// opened library (nothing links against libcurl).
struct CurlFunctions {
  CURL* (*easy_init)();
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLFORMcode (*formadd)(curl_httppost**, curl_httppost**, ...);
  void (*formfree)(curl_httppost*);
  curl_version_info_data* (*version_info)(CURLversion);
};

// True when the library is open, every function was found and it made a handle.
bool _curl_load();
// The bound functions; all null until _curl_load succeeded.
const CurlFunctions& CurlFns();
// "cURL Version: ... Features: ..."; loads the library first when needed.
std::string _curl_logVersion();
// libcurl's message for a code; code 35 gets a hint about intercepting proxies.
std::string CURL_ErrorText(int64_t code);

// ---- connection set-up ------------------------------------------------------

struct CURL_Context {
  std::string proxy;  // host:port, empty for none
  std::string user;
  std::string password;
  uint8_t ignoreSslCerts = 0;  // 1: no certificate checks for handles made from it
};

// A new context after a trial set-up with its settings; null with *error 68
// (no memory) or 75 (libcurl missing or the set-up failed).
CURL_Context* CURL_NewContext(const std::string& proxy, const std::string& user, const std::string& password,
                              int64_t* error, uint8_t ignoreSslCerts);
void CURL_FreeContext(CURL_Context* ctx);

// A configured easy handle for the URL (the caller cleans it up), or null.
// useTls matters for smtp(s) URLs only; forceIgnore != 0 turns certificate
// checks off whatever the context says.
CURL* _curl_initConnection(const std::string& url, const CURL_Context* ctx, int64_t useTls, int64_t forceIgnore);
CURLcode _curl_setoptString(CURL* handle, CURLoption option, const std::string& text);

// The CA bundle the caller names (zovafySetCACertFile).
void CURL_SetCACertFile(const std::string& path);
std::string CURL_GetCACertFile();
// The first existing CA location of the built-in candidates, or "".
std::string _curl_findCACertFile();
// The first non-empty entry that exists: a folder for entries ending in "/",
// else a file of any size.
std::string _curl_findFirstExisting(const std::vector<std::string>& candidates);

// ---- pool -------------------------------------------------------------------

// Milliseconds since the first reading in the process (wall clock based, so
// it jumps with the system time).
int64_t CURL_Milliseconds();

// A handle reserved for the caller; give it back with CURL_Pool_ReleaseHandle.
// Names an unnamed calling thread "thread_<id>" first.
CURL* CURL_Pool_GetHandle(const std::string& url, const CURL_Context* ctx, int64_t useTls, int64_t forceIgnore);
void CURL_Pool_ReleaseHandle(CURL* handle);
void CURL_Pool_DeleteHandle(CURL* handle);
std::recursive_mutex& CURL_Pool_Mutex();
uint64_t _curl_getThreadId();

// Parts of a URL: "/PC/" protocol, "/US/" user, "/PS/" password, "/WS/" host,
// "/PO/" port, "/PT/" path (no leading "/"), "/PM/" query; "" for other tags.
std::string GetURLPartEx(const std::string& url, const std::string& tag);

// ---- requests ---------------------------------------------------------------

struct CURL_FormField {
  std::string value;   // the text, or the path of the file to upload
  uint8_t isFile = 0;  // 1: upload the file named by value
};

struct CURL_Header {
  std::string name;  // empty for lines without ":" (status line, block end)
  std::string value;
};

// Called by the file sink after each chunk; the result is ignored.
using CURL_ProgressProc = int64_t (*)(int64_t bytesReceived, int64_t progressValue);
// Called on the transfer's thread while it runs, also while no byte moves
// (about once a second then, at most every kWaitIntervalMs otherwise);
// non-zero ends the transfer (lastCurlError 42, aborted by callback).
using CURL_WaitProc = int (*)(void* context);
constexpr int64_t kWaitIntervalMs = 100;

enum : int64_t { kTextFormatUtf8 = 2, kTextFormatAscii = 24 };

// What one run fills in; CURL_ResetResponse clears it as a whole.
struct CURL_Response {
  int64_t httpStatus = 0;
  std::vector<CURL_Header> headers;
  std::string responseText;    // the body; empty after a failed transfer
  std::string responseBuffer;  // body bytes while the transfer runs
  int64_t responseSize = 0;
  int64_t responseTextFormat = kTextFormatUtf8;
  int downloadFileHandle = -1;
  int64_t bytesDownloaded = 0;
  int64_t downloadStart = 0;
  int64_t lastCurlError = 0;
  int64_t lastWaitCall = 0;  // CURL_Milliseconds of the last waitProc call
};

struct CURL_Request : CURL_Response {
  std::string url;
  std::string method;
  std::map<std::string, CURL_FormField> fields;
  std::string downloadFile;  // empty: the body stays in memory
  const CURL_Context* context = nullptr;
  CURL_ProgressProc progressCallback = nullptr;
  int64_t progressValue = 0;
  int64_t maxUploadRate = 0;    // bytes/s, below 1 unlimited
  int64_t maxDownloadRate = 0;  // bytes/s for the file sink, below 1 unlimited
  // Total time of the run; 0: the transport's limit for answers kept in
  // memory (CURL_AnswerTimeLimitMs), none for downloads into a file and for
  // uploads, which go on while they make progress.
  int64_t timeLimitMs = 0;
  // Most bytes the memory sink keeps; 0: the transport's cap.
  int64_t maxResponseSize = 0;
  CURL_WaitProc waitProc = nullptr;
  void* waitContext = nullptr;
  // A request that may spend or register something at the peer: sent on a
  // new connection, which libcurl never sends a request again on. (On a
  // reused connection that closes before any answer byte it sends the
  // request once more by itself, and the peer may act on both.) Only this
  // request: the pooled handle's next one may reuse connections again.
  bool freshConnection = false;
};

// The total time a request whose answer stays in memory may take (answers
// of that kind are small: provider operations, feeds, lists).
int64_t CURL_AnswerTimeLimitMs();

// Most bytes of an answer kept in memory. The largest answers the protocol
// sends are a provider's configuration (its signed data, the message
// templates and a wordmark of about 150 x 50 pixels, all in Base64: tens of
// KiB) and a user's identity file (a few KiB); feeds, lists and ads
// descriptions are smaller. 16 MiB leaves more than a hundredfold margin
// and keeps a hostile answer, parsed, within a few tens of MiB. Bodies that
// may be large (packages, images, attachments) go into files.
constexpr int64_t kMaxAnswerBytes = int64_t{16} << 20;

void CURL_InitRequest(const std::string& url, CURL_Request& request, const CURL_Context* ctx,
                      const std::string& method);
// 0 success, 70 the download file cannot be created, 99 any other failure;
// lastCurlError holds libcurl's code (2 when no handle could be had). The
// HTTP status is not examined. A transfer that failed leaves responseText
// empty: the part of an answer that came before a time limit, a cap or a
// broken connection is no answer.
int64_t CURL_doRequest(CURL_Request& request);
void CURL_ResetResponse(CURL_Request& request);
void CURL_ClearRequest(CURL_Request& request);
// The body, or "" when the transfer failed.
std::string CURL_Get(const std::string& url, const CURL_Context* ctx);
// 0 when the body is in the file; a failure leaves an existing file as it was.
int64_t CURL_GetFile(const std::string& url, const std::string& file, const CURL_Context* ctx);
std::string CURL_FieldsToString(const CURL_Request& request);
// Percent-encoding of the text's bytes in format 2 (UTF-8) or 24 (ASCII).
std::string URLEncode(const std::string& text, int64_t format);
CURLcode _curl_perform(CURL* handle);
// Adds one received header line to the request; a status line sets httpStatus.
void _curl_handleHeader(std::string line, CURL_Request& request);

struct CURL_Timer {
  int64_t deadline = 0;  // on the CURL_Milliseconds counter
};
int64_t TimerRemaining(const CURL_Timer& timer);

// Rate limit shared by uploads and file downloads: waits in 1 ms steps until
// the average rate since *start is at or below limit (bytes/s).
void CURL_ApplyRateLimit(int64_t limit, int64_t& start, int64_t bytes);

}  // namespace zf
