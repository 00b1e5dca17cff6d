// Proxy auto-configuration: a PAC script read from a file or fetched from an
// address, evaluated by libpacparser, which is opened by name on first use.
// The library runs in an evaluator process of its own (zovafy_pac_helper,
// beside the program) with a memory limit, and every answer has a time
// limit (and a CPU-time limit of twice that in the evaluator itself): a
// script that never ends or fills memory, or an address that does not
// answer, costs a few seconds and ends in "DIRECT" like every other
// failure. The evaluator ends when the client ends, however it ends. The state is process-wide and unguarded: main thread only
// (workers get a proxy chosen beforehand).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

namespace zc {

constexpr const char* kPacLibraryName = "libpacparser.so.1";

// A number of 1 or more turns the certificate and host checks off for PAC
// scripts fetched over https (a broken intercepting proxy); the transfer logs
// a warning each time.
constexpr const char* kPacIgnoreSslVariable = "ZF_PAC_IGNORESSL";

// The PAC rule for the URL (e.g. "PROXY host:port; DIRECT"), or "DIRECT".
std::string GetProxyAutoConfig(const std::string& location, const std::string& url);
// The script text of a local path or an http(s) address; "" when none was
// obtained (missing file, transfer failure, an answer other than 200).
std::string pac_GetPacFileContent(const std::string& location);
// True when the location names a local file rather than an address.
bool pac_IsLocalLocation(const std::string& location);

// The evaluator's file name, beside the program.
constexpr const char* kPacHelperName = "zovafy_pac_helper";
// Limits: the whole fetch of a script, one answer of the evaluator.
constexpr int64_t kPacFetchMs = 15000;
constexpr int64_t kPacEvaluationMs = 5000;

// True when the evaluator runs with the library loaded and initialised.
bool pac_InitPacLib();
// Ends the evaluator (and with it the library's script engine) and forgets
// the parsed script.
void pac_FreePacLib();
// Whether the library can be loaded and initialised; leaves it released.
bool pac_IsAvailable();
// The library's message printer: logs the formatted message (script errors
// at level 1, its "WARNING:" and "DEBUG:" notes lower) and returns its length.
int pac_ErrorPrinter(const char* format, va_list arguments);

// The host's first usable IP address (IPv4 before IPv6, loopback last), ""
// when none is found.
std::string GetMyIPAddress();

// Tests: the file name opened instead of kPacLibraryName (ends the evaluator
// first); "" restores the default.
void pac_SetLibraryName(const std::string& name);
// Tests: the evaluator program to start ("" : kPacHelperName beside the
// program), and other limits (0: the defaults above; a new evaluation limit
// ends the evaluator).
void pac_SetHelperPath(const std::string& path);
void pac_SetTimeLimits(int64_t fetchMs, int64_t evaluationMs);

}  // namespace zc
