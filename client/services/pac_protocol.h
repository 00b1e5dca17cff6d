// The exchange between the client and its PAC evaluator, a process of its
// own (zovafy_pac_helper) that holds libpacparser, so that a script that
// never ends or fills memory costs that process only. Frames over a stream
// socket: a tag byte, a 4-byte little-endian length and the payload.
//
//   client -> evaluator: 'P' script             parse it; answer 'R' "1" or "0"
//                        'I' address            the local address; 'R' "1"
//                        'F' url NUL host       find the rule; 'R' "1"+rule,
//                                               "0" (none) or "2"+length (too long)
//   evaluator -> client: 'R' "1"+version at start, or "0open", "0bind", "0init"
//                        'L' level digit + a message of the library
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zc::pac {

enum : char { kParse = 'P', kAddress = 'I', kFind = 'F', kResult = 'R', kMessage = 'L' };

// The longest script the client reads or fetches.
constexpr size_t kMaxScript = size_t{1} << 20;
// A proxy list is a few entries; a rule beyond this is not used.
constexpr size_t kMaxRule = 64 * 1024;
// Library messages are cut at this length.
constexpr size_t kMaxMessage = 8 * 1024;
// No frame is longer (a script plus room).
constexpr size_t kMaxFrame = kMaxScript + 4096;
// The evaluator's address space: far beyond what any proxy script needs.
constexpr uint64_t kMemoryLimit = uint64_t{512} << 20;

struct Frame {
  char tag = 0;
  std::string payload;
};

bool WriteFrame(int fd, char tag, const std::string& payload);
// One frame; false at the end of the stream, on an error, for a frame above
// kMaxFrame, or when deadlineMs (a CLOCK_MONOTONIC time in milliseconds; < 0:
// none) has passed.
bool ReadFrame(int fd, Frame* frame, int64_t deadlineMs);
int64_t MonotonicMs();

}  // namespace zc::pac
