#include "services/html_text.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"
#include "services/seams.h"

namespace zc {
namespace {

// Removes every occurrence of `needle` (already lower case) at or after
// `from` from both the text and its lower-case twin, in place.
void RemoveAllNoCase(std::string& text, std::string& lower, std::string_view needle, size_t from) {
  size_t write = from, read = from;
  for (size_t at = lower.find(needle, from); at != std::string::npos; at = lower.find(needle, read)) {
    if (write != read) {
      std::memmove(&text[write], &text[read], at - read);
      std::memmove(&lower[write], &lower[read], at - read);
    }
    write += at - read;
    read = at + needle.size();
  }
  const size_t tail = text.size() - read;
  if (write != read) {
    std::memmove(&text[write], &text[read], tail);
    std::memmove(&lower[write], &lower[read], tail);
  }
  text.resize(write + tail);
  lower.resize(write + tail);
}

std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t bar = list.find('|', start);
    if (bar == std::string_view::npos) bar = list.size();
    if (bar > start) names.push_back(zf::AsciiLower(list.substr(start, bar - start)));
    start = bar + 1;
  }
  return names;
}

// Named references for U+00A0 to U+00FF; null where the character stays.
// One pass gives what replacing copyright and registered, then the letters,
// then the symbols would: every name is plain ASCII that no later step alters.
constexpr const char* kLatin1Names[96] = {
    nullptr,  nullptr,  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",    // A0
    "uml",    "copy",   "ordf",   "laquo",  nullptr,  nullptr,  "reg",    "macr",    // A8
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",  // B0
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",  // B8
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",  // C0
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",    // C8
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   nullptr,   // D0
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",   // D8
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",  // E0
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",    // E8
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",  // F0
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",    // F8
};

// White space as \s reads it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool StartsWith(std::string_view text, size_t at, std::string_view what) {
  return at <= text.size() && text.size() - at >= what.size() && text.compare(at, what.size(), what) == 0;
}

std::string RemoveComments(const std::string& text) {
  std::string out;
  size_t done = 0;
  for (size_t open = text.find("<!--"); open != std::string::npos; open = text.find("<!--", done)) {
    const size_t close = text.find("-->", open + 4);
    // Without a "-->" after this opening no later one can close either.
    if (close == std::string::npos) break;
    out.append(text, done, open - done);
    done = close + 3;
  }
  if (done == 0) return text;
  out.append(text, done, std::string::npos);
  return out;
}

// Each web link gets its address written out where it was found. Replacing
// every equal text instead would add the address twice to a repeated link
// and cost one pass over the body per link.
std::string AddLinkAddresses(const std::string& text) {
  const std::vector<detail::LinkMatch> matches = detail::FindLinkMatches(text);
  if (matches.empty()) return text;
  std::string out;
  out.reserve(text.size() + matches.size() * 32);
  size_t done = 0;
  for (const detail::LinkMatch& m : matches) {
    out.append(text, done, m.end - done);
    out.append(" (").append(m.address).append(") ");
    done = m.end;
  }
  out.append(text, done, std::string::npos);
  return out;
}

std::string CollapseBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && inRun) continue;
    out.push_back(blank ? ' ' : c);
    inRun = blank;
  }
  return out;
}

// The blanks at line starts go: they stood between tags or for the line
// ends of the source. The text ends with one line end at most, so that a
// closing paragraph leaves no empty line behind.
std::string TidyLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == ' ') continue;
    out.push_back(c);
    lineStart = c == '\n';
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

// One kind of removal: from an opening token through the first closing token
// at or after `closeFrom` characters from the opening. What such a span holds
// is removed wherever it occurs (any letter case), then the search starts
// again from the beginning, until no opening with a closing is left.
struct Removal {
  std::string open;   // lower case
  std::string close;  // lower case
  size_t closeFrom;
  bool dropUnclosed;  // an opening without closing takes the rest of the text with it
};

// The removal exactly as described above. False, with the texts in an
// unspecified state, when it would scan more than `budget` bytes.
bool RemoveAsDescribed(std::string& text, std::string& lower, const Removal& r, size_t budget) {
  size_t pos = 0, spent = 0;
  for (;;) {
    const size_t o = lower.find(r.open, pos);
    if (o == std::string::npos) return true;
    const size_t c = lower.find(r.close, o + r.closeFrom);
    if (c == std::string::npos) {
      // Every later opening lacks a closing too: its search covers less.
      if (r.dropUnclosed) {
        text.resize(o);
        lower.resize(o);
      }
      return true;
    }
    spent += lower.size() - o;
    if (spent > budget) return false;
    const std::string span = lower.substr(o, c + r.close.size() - o);
    // Nothing before o holds an opening, so no equal span lies there.
    RemoveAllNoCase(text, lower, span, o);
    // Only an opening joined across the removal at o can start before it.
    pos = o + 1 > r.open.size() ? o + 1 - r.open.size() : 0;
  }
}

// The same removal in one pass from left to right, each span removed where
// it is found. True when the result is known to equal RemoveAsDescribed's:
// no opening lies inside a removed span (which an earlier removal of an equal
// span could have taken out first) and no removal joins the text around it
// into a new opening or closing.
bool RemoveInOnePass(const std::string& text, const std::string& lower, const Removal& r, std::string& out,
                     std::string& outLower) {
  out.clear();
  outLower.clear();
  out.reserve(text.size());
  outLower.reserve(text.size());
  std::vector<size_t> joins;
  bool exact = true;
  size_t read = 0;
  for (;;) {
    const size_t o = lower.find(r.open, read);
    size_t keepTo = o == std::string::npos ? lower.size() : o;
    const size_t c = o == std::string::npos ? std::string::npos : lower.find(r.close, o + r.closeFrom);
    if (c == std::string::npos && !(o != std::string::npos && r.dropUnclosed)) keepTo = lower.size();
    out.append(text, read, keepTo - read);
    outLower.append(lower, read, keepTo - read);
    if (c == std::string::npos) break;
    const size_t end = c + r.close.size();
    const size_t inner = lower.find(r.open, o + 1);
    if (inner != std::string::npos && inner < end) exact = false;
    joins.push_back(outLower.size());
    read = end;
  }
  const size_t longest = std::max(r.open.size(), r.close.size());
  for (size_t j : joins) {
    const size_t from = j >= longest ? j - longest + 1 : 0;
    const std::string_view window = std::string_view(outLower).substr(from, 2 * longest);
    for (const std::string& token : {r.open, r.close}) {
      for (size_t at = window.find(token); at != std::string_view::npos; at = window.find(token, at + 1))
        if (from + at < j && from + at + token.size() > j) exact = false;
    }
  }
  return exact;
}

void Remove(std::string& text, std::string& lower, const Removal& r) {
  if (lower.find(r.open) == std::string::npos) return;
  std::string out, outLower;
  if (!RemoveInOnePass(text, lower, r, out, outLower)) {
    // Nested or joined spans: the described way, unless a body built to make
    // it quadratic would keep us busy; that body keeps the one-pass result.
    std::string t = text, l = lower;
    if (RemoveAsDescribed(t, l, r, 64 * text.size() + (1u << 20))) {
      out.swap(t);
      outLower.swap(l);
    }
  }
  text.swap(out);
  lower.swap(outLower);
}

std::vector<Removal> Removals(std::string_view tagList, std::string_view elementList) {
  std::vector<Removal> removals;
  for (const std::string& name : SplitNames(elementList))
    removals.push_back({"<" + name, name + ">", 1 + name.size(), false});
  for (const std::string& name : SplitNames(tagList)) {
    // A tag never closed by ">" cannot be removed as one: it goes with the
    // rest of the text instead of being looked for forever.
    removals.push_back({"<" + name, ">", 1 + name.size(), true});
    removals.push_back({"</" + name, ">", 2 + name.size(), true});
  }
  return removals;
}

}  // namespace

namespace detail {

std::vector<LinkMatch> FindLinkMatches(std::string_view text) {
  std::vector<LinkMatch> matches;
  const size_t n = text.size();
  // Per line: its end, the last "</a>" on it and the last ">" before that.
  size_t lineStart = std::string_view::npos, lineEnd = 0, lastClose = 0, lastGt = 0;
  bool lineHasClose = false;
  // Per quote kind: the first one at or after quoteFrom is quoteAt (npos:
  // none). Queries rarely go backwards, so each part of the text is searched
  // about once.
  size_t quoteFrom[2] = {std::string_view::npos, std::string_view::npos};
  size_t quoteAt[2] = {0, 0};

  size_t pos = 0;
  for (size_t s = text.find("href", pos); s != std::string_view::npos; s = text.find("href", pos)) {
    pos = s + 1;
    size_t i = s + 4;
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || text[i] != '=') continue;
    ++i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || (text[i] != '"' && text[i] != '\'')) continue;
    const char quote = text[i];
    const size_t addressStart = ++i;
    if (!StartsWith(text, i, "http")) continue;
    i += 4;
    if (i < n && text[i] == 's') ++i;
    if (!StartsWith(text, i, "://")) continue;
    i += 3;
    // ".+?": at least one character, none of them a line feed.
    if (i >= n || text[i] == '\n') continue;

    if (lineStart == std::string_view::npos || i < lineStart || i >= lineEnd) {
      lineStart = text.rfind('\n', i);
      lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
      lineEnd = text.find('\n', i);
      if (lineEnd == std::string_view::npos) lineEnd = n;
      const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
      const size_t close = line.rfind("</a>");
      lineHasClose = close != std::string_view::npos;
      if (lineHasClose) {
        lastClose = lineStart + close;
        const size_t gt = close > 0 ? line.rfind('>', close - 1) : std::string_view::npos;
        lastGt = gt == std::string_view::npos ? std::string_view::npos : lineStart + gt;
      }
    }
    if (!lineHasClose) continue;

    // The lazy address ends at the first matching quote: a later one leaves
    // less room for the ">" that must follow, so it cannot match where the
    // first did not.
    const int q = quote == '"' ? 0 : 1;
    if (quoteFrom[q] == std::string_view::npos || quoteFrom[q] > i + 1 ||
        (quoteAt[q] != std::string_view::npos && quoteAt[q] < i + 1)) {
      quoteAt[q] = text.find(quote, i + 1);
      quoteFrom[q] = i + 1;
    }
    const size_t e = quoteAt[q];
    if (e == std::string_view::npos || e >= lineEnd) continue;
    // ".*>(.*)<\/a>" after the quote: greedy, so the match runs to the last
    // "</a>" of the line, and needs a ">" between the quote and it.
    if (lastClose <= e || lastGt == std::string_view::npos || lastGt <= e) continue;
    matches.push_back({s, lastClose + 4, std::string(text.substr(addressStart, e - addressStart))});
    pos = lastClose + 4;
  }
  return matches;
}

std::string StripTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', done)) {
    if (lt + 1 < text.size() && text[lt + 1] != '>') {
      const size_t gt = text.find('>', lt + 2);
      // No ">" after it: no later "<" can start a tag either.
      if (gt == std::string_view::npos) break;
      out.append(text.substr(done, lt - done));
      done = gt + 1;
    } else {
      out.append(text.substr(done, lt + 1 - done));
      done = lt + 1;
    }
  }
  out.append(text.substr(done));
  return out;
}

std::string RemoveHTMLTagsAsDescribed(std::string_view html, std::string_view tagList, std::string_view elementList) {
  std::string text(html);
  std::string lower = zf::AsciiLower(text);
  for (const Removal& r : Removals(tagList, elementList)) RemoveAsDescribed(text, lower, r, std::string::npos);
  return text;
}

}  // namespace detail

std::string EncodeHTMLEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < n && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      const char* name = cp >= 0xA0 ? kLatin1Names[cp - 0xA0] : nullptr;
      if (name != nullptr) {
        out.append("&").append(name).append(";");
      } else {
        out.append(text.substr(i, 2));
      }
      i += 2;
      continue;
    }
    switch (c) {
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '\r':
        if (i + 1 < n && text[i + 1] == '\n') ++i;
        out.append("<br>\n");
        break;
      case '\n': out.append("<br>\n"); break;
      case '\t': out.append("<span style='white-space:pre'>\t</span>"); break;
      case ' ':
        // Pairs left to right: a run of three ends as two references and a blank.
        if (i + 1 < n && text[i + 1] == ' ') {
          out.append("&nbsp;&nbsp;");
          ++i;
        } else {
          out.push_back(' ');
        }
        break;
      default: out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

std::string HTMLToText(std::string_view html) {
  std::string text = zf::ReplaceString(html, "\r\n", " ");
  text = zf::ReplaceString(text, "\r", " ");
  text = zf::ReplaceString(text, "\n", " ");

  static constexpr struct {
    const char* find;
    const char* with;
  } kBlockEnds[] = {
      {"<br", "\n<br"},       {"</p>", "\n\n</p>"}, {"</td>", " </td>"}, {"</tr>", "\n</tr>"},
      {"</div>", "\n</div>"}, {"<hr", "\n<hr"},     {"<ul", "\n<ul"},    {"<ol", "\n<ol"},
      {"<li", "* <li"},       {"</ul", "\n</ul"},   {"</ol", "\n</ol"},  {"</li", "\n</li"},
  };
  for (const auto& r : kBlockEnds) text = zf::ReplaceNoCase(text, r.find, r.with);

  const size_t head = zf::AsciiLower(text).find("</head>");
  if (head != std::string::npos && head >= 1) text.erase(0, head + 7);

  // "&lt;" and "&gt;" stay encoded until the tags are gone, so that an
  // escaped tag in the body survives as text.
  text = zf::DecodeHTMLEntities(text, 0);
  text = RemoveComments(text);
  text = AddLinkAddresses(text);
  text = detail::StripTags(text);
  text = zf::ReplaceString(text, "&lt;", "<");
  text = zf::ReplaceString(text, "&gt;", ">");
  return TidyLines(CollapseBlanks(text));
}

std::string RemoveHTMLTags(std::string_view html, std::string_view tagList, std::string_view elementList) {
  std::string text(html);
  std::string lower = zf::AsciiLower(text);
  for (const Removal& r : Removals(tagList, elementList)) Remove(text, lower, r);
  return text;
}

std::string MakeZitat(std::string_view text, std::string_view prefix, int64_t width) {
  const int64_t started = CurrentClock().NowMs();
  std::u16string units = zf::Utf8ToUtf16(text);
  // Carriage return plus line feed, then every line feed, become one
  // carriage return.
  {
    std::u16string normal;
    normal.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
      normal.push_back(units[i] == u'\n' ? u'\r' : units[i]);
    }
    units.swap(normal);
  }
  const size_t w = static_cast<size_t>(std::max<int64_t>(width, 1));
  const std::string lead = "\r" + std::string(prefix);

  std::string out;
  out.reserve(units.size() * 4 + 32768);
  auto emit = [&](std::u16string_view piece) {
    out.append(lead);
    out.append(zf::Utf16ToUtf8(piece));
  };
  static constexpr char16_t kBreaks[] = {u' ', u'-', u':', u'|', u'/', u'\\'};

  const std::u16string_view all(units);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(u'\r', start);
    if (end == std::u16string_view::npos) end = all.size();
    std::u16string_view rest = all.substr(start, end - start);
    while (rest.size() > w) {
      // 1-based positions from width - 14 to width, as counted in the line.
      const size_t from = w > 15 ? w - 15 : 0;
      size_t take = 0;
      const std::u16string_view window = rest.substr(0, w);
      for (char16_t b : kBreaks) {
        const size_t at = window.find(b, from);
        if (at != std::u16string_view::npos && at < w) take = std::max(take, at + 1);
      }
      if (take == 0) take = w;
      // Never part a surrogate pair.
      if (take < rest.size() && zf::IsHighSurrogate(rest[take - 1]) && zf::IsLowSurrogate(rest[take]))
        take = take > 1 ? take - 1 : take + 1;
      emit(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    if (!rest.empty() || end == start) emit(rest);
    start = end + 1;
  }
  ZF_LOG(zf::kVerb, "MakeZitat needed " + std::to_string(CurrentClock().NowMs() - started) + "ms");
  return out;
}

}  // namespace zc
