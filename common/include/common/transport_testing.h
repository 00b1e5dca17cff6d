// Seams of the transport for tests: the library name, a replacement function
// table, the clock, the stall limits and the memory cap, and a reset of the
// process-wide state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/transport.h"

namespace zf {

// The file name _curl_load opens (default "libcurl.so.4").
void CURL_SetLibraryName(const std::string& name);
// Use this table instead of the library (null: back to the library). The
// table must stay valid while it is in use.
void CURL_UseFunctions(const CurlFunctions* fns);
// Empties the pool (cleaning every handle up), forgets the found CA path and
// the caller's CA file, and makes the next set-up load the library again.
void CURL_ResetTransportState();

using CURL_ClockFn = int64_t (*)();
using CURL_SleepFn = void (*)(int64_t milliseconds);
// null restores the real clock / sleep.
void CURL_SetClock(CURL_ClockFn now, CURL_SleepFn sleep);

// An http(s) transfer slower than bytesPerSecond for that many seconds
// fails (defaults kLowSpeedLimit, kLowSpeedTime); applies to handles set up
// afterwards.
void CURL_SetStallLimits(long bytesPerSecond, long seconds);
// The total time of requests whose answer stays in memory (default
// kAnswerTimeLimitMs).
void CURL_SetAnswerTimeLimit(int64_t milliseconds);
// Most bytes the memory sink keeps (default kMaxAnswerBytes).
void CURL_SetResponseCap(int64_t bytes);

std::vector<std::string> CURL_Pool_Identifiers();

// The text the trace callback logs for one libcurl event: text and header
// lines with credentials masked; data only as a byte count.
std::string CURL_TraceText(curl_infotype type, const char* data, size_t size);

}  // namespace zf
