// What a test's progress callbacks saw. While a request waits, the SDK hands
// the caller its last percentage again (so a window stays drawn and can end
// the wait); such a repeat is no new step and is not recorded.
#pragma once

#include <string>
#include <vector>

namespace progress_events {

inline void AddPercent(std::vector<std::string>& events, const std::string& percent) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const std::string& e = *it;
    const bool isPercent = !e.empty() && e.find_first_not_of("0123456789") == std::string::npos;
    if (isPercent || e.rfind("bad context ", 0) == 0) {
      if (e == percent) return;
      break;
    }
  }
  events.push_back(percent);
}

}  // namespace progress_events
