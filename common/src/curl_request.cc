// One HTTP(S) exchange on a pooled handle: body to memory or to a file,
// multipart form with streamed file uploads, header parsing, rate limits.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <new>

#include "common/ascii.h"
#include "common/files.h"
#include "common/hex_codec.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/utf.h"
#include "curl_internal.h"

namespace zf {

// One open upload file while CURL_doRequest runs.
struct CURL_UploadFile {
  // Running count of bytes read from the file; the upload rate limit divides it by the time since
  // startTime.
  int64_t bytesSent = 0;
  // Descriptor of the opened upload file; -1 until open succeeds, and the cleanup in
  // CURL_doRequest skips negative values.
  int file = -1;
  // Zero until the first read; CURL_ApplyRateLimit sets it to the time of that read.
  int64_t startTime = 0;
  // Back pointer so the read callback can reach the request's maxUploadRate.
  CURL_Request* request = nullptr;
};

namespace {

// Used only to shorten the upload file name in the log line.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Strips only spaces and tabs; CR and LF are already removed by _curl_handleHeader.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

std::string Ec(int64_t code) { return std::to_string(code); }

// The body length that the current answer's headers announce; -1 when they
// name none (or the headers of an earlier answer do).
int64_t AnnouncedLength(const CURL_Request& r) {
  // Walks from the newest header backwards and stops at a status line (empty name, value starting
  // with "HTTP"), which marks where the current answer's headers begin.
  for (auto it = r.headers.rbegin(); it != r.headers.rend(); ++it) {
    if (it->name.empty() && it->value.compare(0, 4, "HTTP") == 0) break;
    if (AsciiLower(it->name) != "content-length" || it->value.empty()) continue;
    int64_t n = 0;
    for (const char c : it->value) {
      // Any non-digit, such as "12a", gives -1; the bound keeps n * 10 + 9 from overflowing
      // int64_t, so a huge value also gives -1 instead of wrapping.
      if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return -1;
}

}  // namespace

// Blocks until the average rate since start is at or below limit bytes per second; a limit below 1
// disables it. Example: limit 1000, 5000 bytes after 2000 ms gives 2500 per second, so it keeps
// sleeping 1 ms at a time until about 5000 ms have passed. While a limit is set, every call sleeps
// at least once.
void CURL_ApplyRateLimit(int64_t limit, int64_t& start, int64_t bytes) {
  if (limit < 1) return;
  // Starting one millisecond back keeps the first elapsed time above zero.
  if (start == 0) start = CURL_Milliseconds() - 1;
  for (;;) {
    const int64_t now = CURL_Milliseconds();
    int64_t elapsed = now - start;
    if (elapsed < 0) {
      start = now;  // the clock went back
      elapsed = 1;
    }
    // Two calls within the same millisecond would otherwise divide by zero.
    if (elapsed == 0) elapsed = 1;
    const float rate = static_cast<float>(static_cast<double>(bytes) / static_cast<double>(elapsed) * 1000.0);
    curl_detail::SleepMilliseconds(1);
    if (!(rate > static_cast<float>(limit))) return;
  }
}

// libcurl write callback for answers kept in memory; returning a count other than n, here 0, makes
// libcurl stop the transfer with a write error.
size_t _curlCb_writeMemory(char* data, size_t size, size_t count, void* userdata) {
  auto* r = static_cast<CURL_Request*>(userdata);
  const size_t n = size * count;
  int64_t cap = curl_detail::S().responseCap.load();
  // A per-request limit can only lower the global cap, never raise it.
  if (r->maxResponseSize > 0 && r->maxResponseSize < cap) cap = r->maxResponseSize;
  // A body of announced length gets its room once, not in doubling steps
  // that hold the old and the new copy at the same time.
  const int64_t announced = r->responseSize == 0 ? AnnouncedLength(*r) : -1;
  // An announced length above the cap fails on the first chunk, before any byte is buffered.
  // Example: cap 10 MB, Content-Length 20 MB gives 0 at once.
  if (r->responseSize + static_cast<int64_t>(n) > cap || announced > cap) {
    ZF_LOG(kCrit, "Answer larger than " + std::to_string(cap) + " bytes. Transfer stopped.");
    return 0;
  }
  try {
    if (announced > 0) r->responseBuffer.reserve(static_cast<size_t>(announced));
    r->responseBuffer.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  r->responseSize += static_cast<int64_t>(n);
  return n;
}

// libcurl write callback for downloads into the temporary file opened by CURL_doRequest; no size
// cap applies here, and a failed or short write returns 0, which stops the transfer.
size_t _curlCb_writeFile(char* data, size_t size, size_t count, void* userdata) {
  auto* r = static_cast<CURL_Request*>(userdata);
  const size_t n = size * count;
  if (r->downloadFileHandle < 0 || !WriteAll(r->downloadFileHandle, data, n)) return 0;
  r->bytesDownloaded += static_cast<int64_t>(n);
  CURL_ApplyRateLimit(r->maxDownloadRate, r->downloadStart, r->bytesDownloaded);
  // The progress callback's return value is ignored, so it cannot cancel the download.
  if (r->progressCallback != nullptr) (void)r->progressCallback(r->bytesDownloaded, r->progressValue);
  return n;
}

// libcurl's progress procedure: gives the request's wait procedure its turn,
// also while nothing arrives.
int _curlCb_transferInfo(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* r = static_cast<CURL_Request*>(userdata);
  if (r->waitProc == nullptr) return 0;
  const int64_t now = CURL_Milliseconds();
  // Calls waitProc at most once per kWaitIntervalMs; if the clock went back (now below
  // lastWaitCall), it calls at once and takes now as the new mark.
  if (now - r->lastWaitCall < kWaitIntervalMs && now >= r->lastWaitCall) return 0;
  r->lastWaitCall = now;
  // A nonzero answer from waitProc returns 1, which makes libcurl abort the transfer.
  return r->waitProc(r->waitContext) != 0 ? 1 : 0;
}

// Read callback for streamed form parts; userdata is the CURL_UploadFile passed in
// CURLFORM_STREAM. A read interrupted by a signal is retried, a failing one aborts the upload, and
// 0 at end of file ends that part.
size_t _curlCb_readFile(char* buffer, size_t size, size_t count, void* userdata) {
  auto* u = static_cast<CURL_UploadFile*>(userdata);
  ssize_t n;
  do {
    n = ::read(u->file, buffer, size * count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return CURL_READFUNC_ABORT;
  u->bytesSent += n;
  CURL_ApplyRateLimit(u->request->maxUploadRate, u->startTime, u->bytesSent);
  return static_cast<size_t>(n);
}

// Stores each header line, the status line and the blank line that ends the headers included;
// lines without a colon keep an empty name, which AnnouncedLength uses to find where an answer
// begins.
void _curl_handleHeader(std::string line, CURL_Request& r) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  while (!line.empty() && line.back() == '\r') line.pop_back();
  CURL_Header header;
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    header.name = Trim(line.substr(0, colon));
    header.value = Trim(line.substr(colon + 1));
  } else {
    header.value = Trim(line);
    if (line.compare(0, 4, "HTTP") == 0) {
      const size_t a = line.find(' ');
      std::string word;
      // Takes the word between the first and second space: "HTTP/1.1 404 Not Found" gives "404";
      // with no second space, as in "HTTP/2 200", find returns npos and the rest of the line is
      // taken.
      if (a != std::string::npos) word = line.substr(a + 1, line.find(' ', a + 1) - (a + 1));
      r.httpStatus = NumericValue(word);
      ZF_LOG(kVerb, "HTTP code: " + std::to_string(r.httpStatus));
    }
  }
  r.headers.push_back(std::move(header));
}

size_t _curlCb_header(char* data, size_t size, size_t count, void* userdata) {
  const size_t n = size * count;
  try {
    // Header bytes are taken one character per byte.
    _curl_handleHeader(Latin1ToUtf8(std::string_view(data, n)), *static_cast<CURL_Request*>(userdata));
  } catch (const std::bad_alloc&) {
    // Returning 0 instead of n makes libcurl abort the transfer.
    return 0;
  }
  return n;
}

CURLcode _curl_perform(CURL* handle) {
  // A TLS connect error is tried again at once, three calls in all.
  CURLcode rc = CURLE_OK;
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = CurlFns().easy_perform(handle);
    // Any other code, success included, ends the loop; after the third TLS failure that last code
    // is returned.
    if (rc != CURLE_SSL_CONNECT_ERROR) break;
  }
  return rc;
}

// Sets only the target, context, method and text format; all other members keep their current
// values.
void CURL_InitRequest(const std::string& url, CURL_Request& request, const CURL_Context* ctx,
                      const std::string& method) {
  request.url = url;
  request.context = ctx;
  request.method = method;
  request.responseTextFormat = kTextFormatUtf8;
}

// Closes an open download descriptor, then resets just the CURL_Response part, so the request's
// URL, fields and limits stay set.
void CURL_ResetResponse(CURL_Request& request) {
  if (request.downloadFileHandle >= 0) ::close(request.downloadFileHandle);
  static_cast<CURL_Response&>(request) = CURL_Response{};
}

// Closes an open download descriptor, then returns every member of the request to its default.
void CURL_ClearRequest(CURL_Request& request) {
  if (request.downloadFileHandle >= 0) ::close(request.downloadFileHandle);
  request = CURL_Request{};
}

int64_t CURL_doRequest(CURL_Request& r) {
  static const char* const kProc = "CURL_doRequest";  // also inside the lambda below
  const int64_t started = CURL_Milliseconds();
  // 0 on success, 70 when the download file cannot be created or put in place, 99 when
  // transferError is set, which overrides 70 at the end.
  int64_t result = 0;
  int64_t transferError = 0;
  curl_httppost* post = nullptr;
  curl_httppost* last = nullptr;
  std::list<CURL_UploadFile> uploads;  // stable addresses for libcurl
  std::string tempPath;
  CURLcode rc = CURLE_OK;

  // Every early return in the lambda below comes back here, so the release and cleanup after it
  // run on each path.
  CURL* h = CURL_Pool_GetHandle(r.url, r.context, 1, 0);
  const CurlFunctions& f = CurlFns();  // bound by the set-up above
  [&] {
    // Records libcurl's code as transferError, which later turns the result into 99.
    auto optionFailed = [&](const char* text) {
      ZF_LOGP(kCrit, kProc, text + Ec(rc));
      transferError = rc;
    };
    if (h == nullptr) {
      ZF_LOGP(kCrit, kProc, "Failed getting curl handle");
      transferError = 2;
      result = 99;
      return;
    }
    if (r.downloadFile.empty()) {
      if ((rc = f.easy_setopt(h, CURLOPT_WRITEFUNCTION, &_curlCb_writeMemory)) != CURLE_OK)
        return optionFailed("Error setting CURLOPT_WRITEFUNCTION. Curl ec:");
    } else {
      // The body goes to a private name beside the target and replaces it
      // only when complete.
      std::string tmpl = r.downloadFile + ".partXXXXXX";
      // A target that is a folder is refused without calling mkostemp; the temporary name looks
      // like "out.bin.partA1b2C3", beside the target.
      const int fd = GetPathKind(r.downloadFile) == PathKind::kFolder ? -1 : ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd < 0) {
        ZF_LOGP(kCrit, kProc, "Error creating new file " + r.downloadFile + " on disk.");
        result = 70;
        return;
      }
      tempPath = tmpl;
      r.downloadFileHandle = fd;
      if ((rc = f.easy_setopt(h, CURLOPT_WRITEFUNCTION, &_curlCb_writeFile)) != CURLE_OK)
        return optionFailed("Error setting CURLOPT_WRITEFUNCTION. Curl ec:");
    }
    // Both write callbacks receive the request itself as userdata.
    if ((rc = f.easy_setopt(h, CURLOPT_WRITEDATA, &r)) != CURLE_OK)
      return optionFailed("Error setting CURLOPT_WRITEDATA. Curl ec:");
    if ((rc = f.easy_setopt(h, CURLOPT_HEADERFUNCTION, &_curlCb_header)) != CURLE_OK)
      return optionFailed("Error setting CURLOPT_HEADERFUNCTION. Curl ec:");
    if ((rc = f.easy_setopt(h, CURLOPT_HEADERDATA, &r)) != CURLE_OK)
      return optionFailed("Error setting CURLOPT_HEADERDATA. Curl ec:");

    bool hasFiles = false;
    for (const auto& [name, field] : r.fields) {
      CURLFORMcode fc;
      if (field.isFile == 0) {
        // libcurl copies text fields; the explicit length keeps zero bytes inside the value.
        fc = f.formadd(&post, &last, CURLFORM_COPYNAME, name.c_str(), CURLFORM_COPYCONTENTS, field.value.c_str(),
                       CURLFORM_CONTENTLEN, static_cast<curl_off_t>(field.value.size()), CURLFORM_END);
      } else {
        hasFiles = true;
        // The size is taken before the file is opened, and the part is announced with exactly this
        // length.
        const std::optional<int64_t> size = FileSize(field.value);
        if (!size) {
          ZF_LOGP(kCrit, kProc, "File size of " + field.value + " is " + FileSizeForLog(field.value));
          // Nothing is sent: a request without its file must not pass for a
          // successful one.
          transferError = CURLE_READ_ERROR;
          return;
        }
        // The entry is added before open, so a failed open leaves a -1 descriptor that the cleanup
        // skips.
        CURL_UploadFile& u = uploads.emplace_back();
        u.file = ::open(field.value.c_str(), O_RDONLY | O_CLOEXEC);
        if (u.file < 0) {
          ZF_LOGP(kCrit, kProc, "Failed to open " + field.value);
          transferError = CURLE_READ_ERROR;
          return;
        }
        u.request = &r;
        ZF_LOGP(kVerb, kProc,
                "fileName:" + BaseName(field.value) + " handle:" + std::to_string(u.file) +
                    " length:" + std::to_string(*size));
        fc = f.formadd(&post, &last, CURLFORM_COPYNAME, name.c_str(), CURLFORM_STREAM, &u, CURLFORM_CONTENTLEN,
                       static_cast<curl_off_t>(*size), CURLFORM_END);
      }
      if (fc != CURL_FORMADD_OK) {
        ZF_LOGP(kCrit, kProc,
                "Error adding form field [" + name + "]. Form ec:" + std::to_string(static_cast<int>(fc)));
        // Only a memory failure maps to CURLE_OUT_OF_MEMORY; every other form error becomes
        // CURLE_BAD_FUNCTION_ARGUMENT.
        transferError = fc == CURL_FORMADD_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
        return;
      }
    }

    if (hasFiles) {
      if ((rc = f.easy_setopt(h, CURLOPT_READFUNCTION, &_curlCb_readFile)) != CURLE_OK)
        return optionFailed("Error setting CURLOPT_READFUNCTION form. Curl ec:");
    } else {
      // The pooled handle keeps options between requests, so a read callback from an earlier
      // upload is cleared here.
      if ((rc = f.easy_setopt(h, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr))) != CURLE_OK)
        return optionFailed("Error setting CURLOPT_READFUNCTION:0 form. Curl ec:");
    }
    // With no fields, post is null and no form is attached.
    if ((rc = f.easy_setopt(h, CURLOPT_HTTPPOST, post)) != CURLE_OK)
      return optionFailed("Error setting CURLOPT_HTTPPOST:*post form. Curl ec:");
    // A small answer has a total time; a download into a file and an upload
    // go on as long as they make progress (the handle's low-speed rule).
    const bool smallAnswer = r.downloadFile.empty() && !hasFiles;
    // An explicit timeLimitMs wins; otherwise a small answer gets CURL_AnswerTimeLimitMs and file
    // transfers get 0, which libcurl treats as no total limit.
    const int64_t limit = r.timeLimitMs > 0 ? r.timeLimitMs : smallAnswer ? CURL_AnswerTimeLimitMs() : 0;
    if ((rc = f.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit))) != CURLE_OK)
      return optionFailed("Error setting CURLOPT_TIMEOUT_MS. Curl ec:");
    // The first waitProc call comes about kWaitIntervalMs after the request started.
    r.lastWaitCall = started;
    if ((rc = f.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &_curlCb_transferInfo)) != CURLE_OK ||
        (rc = f.easy_setopt(h, CURLOPT_XFERINFODATA, &r)) != CURLE_OK ||
        (rc = f.easy_setopt(h, CURLOPT_NOPROGRESS, 0L)) != CURLE_OK)
      return optionFailed("Error setting CURLOPT_XFERINFOFUNCTION. Curl ec:");
    if ((rc = f.easy_setopt(h, CURLOPT_FRESH_CONNECT, r.freshConnection ? 1L : 0L)) != CURLE_OK)
      return optionFailed("Error setting CURLOPT_FRESH_CONNECT. Curl ec:");
    // Any field attaches a form above and makes the request a POST; only without fields and for a
    // method other than "POST" is GET set again.
    if (r.fields.empty() && !hasFiles && r.method != "POST") {
      if ((rc = f.easy_setopt(h, CURLOPT_HTTPGET, 1L)) != CURLE_OK)
        return optionFailed("Error setting CURLOPT_HTTPGET. Curl ec:");
    }
    rc = _curl_perform(h);
    // The log text says POST for every method.
    if (rc != CURLE_OK) optionFailed("Error performing POST. Curl ec:");
  }();

  // Options stay on a pooled handle: its next request may reuse connections.
  if (h != nullptr && r.freshConnection) (void)f.easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
  if (post != nullptr) {
    // Detach before freeing so the handle keeps no pointer into the form.
    if (h != nullptr) (void)f.easy_setopt(h, CURLOPT_HTTPPOST, static_cast<curl_httppost*>(nullptr));
    f.formfree(post);
  }
  // Upload files are closed after the form is freed, and also when the transfer failed.
  for (CURL_UploadFile& u : uploads) {
    if (u.file < 0) continue;
    ZF_LOG(kVerb, "closing handle:" + std::to_string(u.file));
    ::close(u.file);
  }
  CURL_Pool_ReleaseHandle(h);
  if (r.downloadFileHandle >= 0) {
    const bool closed = ::close(r.downloadFileHandle) == 0;
    r.downloadFileHandle = -1;
    // The temporary file replaces the target only when nothing failed and its close succeeded;
    // otherwise an earlier file at the target stays as it was.
    if (transferError == 0 && result == 0 && closed && ::rename(tempPath.c_str(), r.downloadFile.c_str()) == 0) {
      tempPath.clear();
    } else if (transferError == 0 && result == 0) {
      ZF_LOG(kCrit, "Error creating new file " + r.downloadFile + " on disk.");
      result = 70;
    }
    // Any temporary file that was not renamed is removed.
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
  }
  // A successful answer with an empty body leaves responseText untouched.
  if (r.downloadFile.empty() && (r.responseSize > 0 || transferError != 0)) {
    // The text is the buffer itself when it is valid UTF-8 (no second copy);
    // what a failed transfer brought is dropped.
    if (transferError != 0) {
      r.responseText.clear();
    } else if (IsValidUtf8(r.responseBuffer)) {
      r.responseText = std::move(r.responseBuffer);
    } else {
      r.responseText = SanitizeUtf8(r.responseBuffer);
    }
    // Swapping with an empty string also frees the buffer's capacity.
    std::string().swap(r.responseBuffer);
    r.responseSize = 0;
  }
  ZF_LOG(kVerb, "Last cURL call needed " + std::to_string(CURL_Milliseconds() - started) + "ms.");
  if (transferError != 0) result = 99;
  r.lastCurlError = transferError;
  return result;
}

// Returns an empty string on any failure, which a caller cannot tell from an empty body.
std::string CURL_Get(const std::string& url, const CURL_Context* ctx) {
  CURL_Request request;
  CURL_InitRequest(url, request, ctx, "GET");
  // Callers of the SDK's plain download put session ids and login proofs
  // into the query (and passwords into the user part): the line shows only
  // whether they are set.
  const size_t query = url.find_first_of("?#");
  ZF_LOG(kVerb, "GET:" + (query == std::string::npos ? RedactedUrlPassword(url)
                                                     : RedactedUrlPassword(url.substr(0, query)) + url[query] +
                                                           Redacted(url.substr(query + 1))));
  std::string body;
  if (CURL_doRequest(request) == 0) body = std::move(request.responseText);
  CURL_ClearRequest(request);
  return body;
}

// Returns CURL_doRequest's code: 0, 70 or 99.
int64_t CURL_GetFile(const std::string& url, const std::string& file, const CURL_Context* ctx) {
  CURL_Request request;
  CURL_InitRequest(url, request, ctx, "GET");
  request.downloadFile = file;
  const int64_t result = CURL_doRequest(request);
  CURL_ClearRequest(request);
  return result;
}

// File fields show their path, not their content.
std::string CURL_FieldsToString(const CURL_Request& request) {
  std::string out;
  for (const auto& [name, field] : request.fields) {
    if (!out.empty()) out += ", ";
    out += "Field [" + name + "] = " + (field.isFile != 0 ? " Filepath [" : " Text [") + field.value + "]";
  }
  return out;
}

// Unreserved characters (letters, digits, - _ . ~) pass through, every other byte becomes %XX from
// its two hex digits; a format other than UTF-8 or ASCII gives an empty string.
std::string URLEncode(const std::string& text, int64_t format) {
  std::string bytes;
  if (format == kTextFormatUtf8) {
    bytes = SanitizeUtf8(text);
  } else if (format == kTextFormatAscii) {
    // Each UTF-16 unit from 0x80 up becomes '?', so a character outside the BMP gives two of them.
    for (char16_t unit : Utf8ToUtf16(text)) bytes.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  } else {
    return std::string();
  }
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Encoding stops at the first zero byte.
    if (b == 0) break;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(hex::Digit(b >> 4));
      out.push_back(hex::Digit(b));
    }
  }
  return out;
}

// Negative once the deadline has passed.
int64_t TimerRemaining(const CURL_Timer& timer) { return timer.deadline - CURL_Milliseconds(); }

}  // namespace zf
