#include "app/progress_bar_state.h"

namespace zc {
namespace {
constexpr int64_t kMask = 0x7FFFFFFF;

int64_t CreepInterval(int64_t position) {
  if (position > 95) return 1000;
  if (position > 90) return 400;
  if (position > 70) return 200;
  return 50;
}
}  // namespace

int64_t ProgressBarClock(int64_t nowMs) { return nowMs & kMask; }

bool AdvanceProgressBar(ProgressBarState& state, int64_t value, int64_t nowMs) {
  const int64_t now = ProgressBarClock(nowMs);
  const int64_t since = (now - state.lastStep) & kMask;
  switch (state.mode) {
    case ProgressBarMode::Creeping:
      if (since <= CreepInterval(state.position)) return false;
      state.lastStep = now;
      state.position = state.position + 1 > 100 ? 100 : state.position + 1;
      return true;
    case ProgressBarMode::Percentage:
      if (value == state.position) return false;
      state.position = value;
      return true;
    case ProgressBarMode::Cycling:
      if (since <= 50) return false;
      state.lastStep = now;
      state.position = state.position + 1 > 100 ? 0 : state.position + 1;
      return true;
  }
  return false;
}

int64_t DrawnProgressPosition(const ProgressBarState& state) {
  if (state.position < 0) return 0;
  return state.position > 100 ? 100 : state.position;
}

}  // namespace zc
