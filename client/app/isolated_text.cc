#include "app/isolated_text.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "app/attachment_files.h"
#include "common/utf.h"
#include "services/html_text.h"

namespace zc {
namespace {

constexpr char32_t kPdf = 0x202C;  // pops an embedding or override
constexpr char32_t kLri = 0x2066, kRli = 0x2067, kFsi = 0x2068, kPdi = 0x2069;

bool OpensEmbedding(char32_t c) { return c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E; }
bool OpensIsolate(char32_t c) { return c == kLri || c == kRli || c == kFsi; }
// Paragraph separators (bidirectional class B): every control ends there.
bool EndsParagraph(char32_t c) {
  return c == '\n' || c == '\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Closes what `open` holds from the top down to (not including) `keep`
// entries: PDF for an embedding, PDI for an isolate.
void CloseDownTo(std::vector<bool>* open, size_t keep, std::string* out) {
  while (open->size() > keep) {
    zf::AppendUtf8(*out, open->back() ? kPdi : kPdf);
    open->pop_back();
  }
}

}  // namespace

bool IsDirectionalControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsRightToLeft(char32_t c) {
  // The blocks whose characters are R, AL or AN, or become so when a later
  // version of Unicode assigns them: a font may already draw them.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0590, 0x08FF}, {0x200F, 0x200F},   {0xFB1D, 0xFDCF},   {0xFDF0, 0xFDFF},
      {0xFE70, 0xFEFE}, {0x10800, 0x10FFF}, {0x1E800, 0x1EFFF},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

bool NeedsIsolating(std::string_view value) {
  if (IsAscii(value)) return false;
  if (BalancedBidiText(value) != value) return true;
  size_t depth = 0;  // inside isolates the value opens and closes itself
  for (size_t i = 0; i < value.size();) {
    const char32_t c = zf::NextCodePoint(value, &i);
    if (OpensIsolate(c))
      ++depth;
    else if (c == kPdi)
      --depth;  // balanced: it closes one of the value's own
    else if (depth == 0 && (IsDirectionalControl(c) || IsRightToLeft(c)))
      return true;
  }
  return false;
}

std::string BalancedBidiText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::vector<bool> open;  // what the text opened, innermost last: true for an isolate
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = zf::NextCodePoint(text, &i);
    if (c == kPdf) {
      // Inside an isolate a PDF reaches no embedding outside it.
      if (open.empty() || open.back()) continue;
      open.pop_back();
    } else if (c == kPdi) {
      const auto isolate = std::find(open.rbegin(), open.rend(), true);
      if (isolate == open.rend()) continue;
      // The embeddings inside the isolate end with it; said explicitly,
      // they also end where a wrapped line separates them from their PDI.
      CloseDownTo(&open, static_cast<size_t>(open.rend() - isolate), &out);
      open.pop_back();
    } else if (OpensEmbedding(c) || OpensIsolate(c)) {
      open.push_back(OpensIsolate(c));
    } else if (EndsParagraph(c)) {
      CloseDownTo(&open, 0, &out);
    }
    out.append(text.substr(start, i - start));
  }
  CloseDownTo(&open, 0, &out);
  return out;
}

std::string IsolatedText(std::string_view value) {
  if (!NeedsIsolating(value)) return std::string(value);
  std::string out;
  zf::AppendUtf8(out, kFsi);
  out += BalancedBidiText(value);
  zf::AppendUtf8(out, kPdi);
  return out;
}

std::string IsolatesToHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 16);
  size_t depth = 0, plain = 0;
  const auto flush = [&](size_t end) {
    if (end > plain) out += EncodeHTMLEntities(text.substr(plain, end - plain));
  };
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = zf::NextCodePoint(text, &i);
    if (!OpensIsolate(c) && c != kPdi) continue;
    flush(start);
    plain = i;
    if (c == kPdi) {
      // A PDI that closes nothing here is left out: the elements stay paired.
      if (depth == 0) continue;
      --depth;
      out += "\u2069</bdi>";
      continue;
    }
    ++depth;
    out += c == kLri ? "<bdi dir=\"ltr\">" : c == kRli ? "<bdi dir=\"rtl\">" : "<bdi>";
    out.append(text.substr(start, i - start));
  }
  flush(text.size());
  for (; depth > 0; --depth) out += "\u2069</bdi>";
  return out;
}

std::string IsolatedHTML(std::string_view value) {
  // The element isolates the value on the screen and on paper; the marks
  // only go where the plain text made of the page needs them.
  if (!NeedsIsolating(value)) return "<bdi>" + IsolatesToHTML(value) + "</bdi>";
  return IsolatesToHTML(IsolatedText(value));
}

std::string ShownAddress(std::string_view address) {
  return ReplaceCharacters(address, IsDirectionalControl, "\uFFFD");
}

}  // namespace zc
