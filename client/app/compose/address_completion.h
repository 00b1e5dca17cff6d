// Inline completion of the address being typed in a recipient field, from
// the known addresses, without the window: the field's text goes in, the new
// text and the part to select come out. The state of each field (the length
// it had at the previous call, the suggestion not yet accepted) lives for
// the whole process and is never cleared. Main thread only.
//
// Positions and lengths count UTF-16 units, as one-line text fields do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zc {

// 1-based position of the last occurrence of any of the three separators in
// the text, 0 when none; compared without regard to case, and at one
// position separator 1 before 2 and 3.
int64_t FindLastSeparator(const std::string& text, const std::string& separator1, const std::string& separator2,
                          const std::string& separator3);

struct CompletionResult {
  bool changed = false;  // the field takes `text`
  std::string text;
  int64_t selectStart = 0;   // 1-based; with length 0 the cursor goes before it
  int64_t selectLength = 0;  // may reach past the end: select to the end
};

// One change of the field `fieldKey` (a number unique to the field, as
// decimal text). Mode 1 accepts a pending suggestion when a separator is
// typed ("," ";" " "), leaving the address followed by ";". A text that is
// not longer than at the previous call never completes.
CompletionResult AutoCompleteRecipients(const std::string& fieldKey, const std::string& text,
                                        const std::vector<std::string>& addresses, int64_t mode);

}  // namespace zc
