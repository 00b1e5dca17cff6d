// The state of the small progress bar shown while the client waits for a
// worker thread: creeping (advances by itself and slows down near the end),
// a given percentage, or cycling. The caller advances it from its event loop.
#pragma once
#include <cstdint>

namespace zc {

enum class ProgressBarMode : int { Creeping = 0, Percentage = 1, Cycling = 2 };

struct ProgressBarState {
  ProgressBarMode mode = ProgressBarMode::Creeping;
  int64_t position = 0;  // as given; drawn clamped to 0..100
  int64_t lastStep = 0;  // millisecond clock masked to 31 bits
};

// The clock the bar compares, masked to 31 bits.
int64_t ProgressBarClock(int64_t nowMs);

// Advances the bar for one pass of the caller's loop; true when the position
// changed or stepped and the bar is to be redrawn.
bool AdvanceProgressBar(ProgressBarState& state, int64_t value, int64_t nowMs);

// The position as drawn.
int64_t DrawnProgressPosition(const ProgressBarState& state);

}  // namespace zc
