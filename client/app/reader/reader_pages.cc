#include "app/reader/reader_pages.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/isolated_text.h"
#include "common/ascii.h"
#include "common/files.h"
#include "common/hex_codec.h"
#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/html_text.h"
#include "services/registrable_domain.h"

namespace zc {
namespace {

// The names of the reader's own files begin so (reader_pages.h).
constexpr const char* kReaderFilePrefixes[] = {kHeaderPagePrefix, kBodyPagePrefix, kPrintPagePrefix, kPrintPdfPrefix};

// Log lines of the reader carry the mode's name.
constexpr const char* kProc = "zovafyOpen";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char kPlainStart[] =
    "<html>\n<head></head>\n<!-- start zovafy generated Default html header -->\n"
    "<body style=\"font-family: Arial, Helvetica, sans-serif;text-align: left;border:0;margin:3pt;\">\n";
const char kPlainEnd[] = "\n</body>\n<!-- End zovafy generated default html header -->\n</html>";

const char kLabelCell[] =
    "<td align=\"right\" valign=\"top\" style=\"color: #333333; white-space: nowrap; min-width: 100px;\">";
const char kSpacer[] = "<td style=\"width:5px;\"></td>";

std::string RowStart(Text labelId) {
  return std::string("<tr>") + kLabelCell + "<b>" + Lang(labelId) + " </b></td>" + kSpacer;
}

// The sender's date as the header shows it, encoded and isolated like every
// other value; the two blanks before the time stay blanks, as they always
// showed.
std::string EncodedCreationDate(std::string_view date) {
  std::string shown = FormatCreationDate(date.substr(0, 10), Lang(Text::MonthNames));
  if (date.size() >= 12) shown += "  " + std::string(date.substr(11, 5));
  return zf::ReplaceString(IsolatedHTML(shown), "&nbsp;&nbsp;", "  ");
}

// Text inside a double-quoted attribute.
std::string AttributeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Characters drawn as nothing (Default_Ignorable_Code_Point of Unicode 15.1
// but the Hangul fillers, which take room): they neither end a run of
// blanks nor start one, and no limit of the header counts them.
bool IsInvisible(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F},   {0x061C, 0x061C},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
      {0x200B, 0x200F}, {0x202A, 0x202E},   {0x2060, 0x206F},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// How many characters of `text` are drawn.
size_t DrawnCount(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();)
    if (!IsInvisible(zf::NextCodePoint(text, &i))) ++n;
  return n;
}

// The start of `text` up to its n-th drawn character, with the invisible
// ones that follow it: all of it when nothing drawn comes after.
std::string_view FirstDrawn(std::string_view text, size_t n) {
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    if (!IsInvisible(zf::NextCodePoint(text, &i))) {
      if (n == 0) break;
      --n;
    }
    end = i;
  }
  return text.substr(0, end);
}

// The end of `text` that holds its last n drawn characters, with the
// invisible ones right before them.
std::string_view LastDrawn(std::string_view text, size_t n) {
  std::vector<std::pair<size_t, bool>> starts;  // each character's offset, and whether it is drawn
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    starts.emplace_back(start, !IsInvisible(zf::NextCodePoint(text, &i)));
  }
  size_t begin = text.size();
  for (auto c = starts.rbegin(); c != starts.rend(); ++c) {
    if (c->second) {
      if (n == 0) break;
      --n;
    }
    begin = c->first;
  }
  return text.substr(begin);
}

// At most `limit` drawn characters of the value, "…" in place of the rest;
// `cut` is set when something drawn was left out.
std::string CutHeaderValue(std::string_view value, bool* cut, size_t limit = kHeaderValueLimit) {
  const std::string_view kept = FirstDrawn(value, limit);
  if (kept.size() == value.size()) return std::string(value);
  *cut = true;
  return std::string(kept) + "\u2026";
}

// Characters drawn as empty room: Unicode's space separators, the controls
// (TAB among them), the line and paragraph separators, the braille blank
// and the Hangul fillers.
bool DrawnAsBlank(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0x2800 || c == 0x115F || c == 0x1160 ||
         c == 0x3164 || c == 0xFFA0;
}

// What the sender's address shows as U+FFFD: its directional controls and
// marks, and every character drawn as empty room. Each then takes the room
// of one character that can be seen: padding cannot push the rest of the
// address out of the row unseen.
bool ShownAsReplacement(char32_t c) { return IsDirectionalControl(c) || DrawnAsBlank(c); }

std::string ShownSenderAddress(std::string_view address) {
  return ReplaceCharacters(address, ShownAsReplacement, "\uFFFD");
}

// Whether a character other than ASCII may stand in a host name's label:
// nothing drawn as empty room or not drawn at all, no U+FFFD (what the
// address shows so), no full stop other than "." (IDNA reads it as one),
// no private use or noncharacter.
bool MayStandInLabel(char32_t c) {
  return !DrawnAsBlank(c) && !IsInvisible(c) && !IsDirectionalControl(c) && c != 0xFFFD && c != 0x3002 && c != 0xFF0E &&
         c != 0xFF61 && !(c >= 0xE000 && c <= 0xF8FF) && !(c >= 0xFDD0 && c <= 0xFDEF) && (c & 0xFFFE) != 0xFFFE &&
         c < 0xF0000;
}

// Whether a domain could be a host name: labels of ASCII letters, digits
// and "-" (not at either end; at most 63 of them) or of characters that may
// stand in a label, one dot at its end at most, a last label that is not
// all digits. An address literal ("[198.51.100.7]"), a dotted IPv4
// address, blanks or padding make none.
bool CouldBeHostName(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return false;
  for (size_t start = 0;;) {
    const size_t end = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, end - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    bool ascii = true, digits = true;
    for (size_t i = 0; i < label.size();) {
      const char32_t c = zf::NextCodePoint(label, &i);
      const bool digit = c >= '0' && c <= '9';
      if (c >= 0x80) {
        if (!MayStandInLabel(c)) return false;
        ascii = false;
      } else if (!digit && c != '-' && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
        return false;
      }
      digits = digits && digit;
    }
    if (ascii && label.size() > 63) return false;
    if (end == domain.size()) return !digits;
    start = end + 1;
  }
}

// A sender's address (as ShownSenderAddress has it) in the parts of
// CreatorAddressParts, its registrable domain (`tail`) still whole. An
// address without "@" is all domain.
struct AddressParts {
  std::string local, at, head, tail;
};

AddressParts SplitAddress(std::string_view address) {
  AddressParts p;
  std::string_view domain = address;
  const size_t at = address.rfind('@');
  if (at != std::string_view::npos) {
    p.local = std::string(address.substr(0, at));
    p.at = "@";
    domain = address.substr(at + 1);
  }
  const size_t start = CouldBeHostName(domain) ? RegistrableDomainStart(domain) : std::string_view::npos;
  p.head = std::string(domain.substr(0, start == std::string_view::npos ? 0 : start));
  p.tail = std::string(domain.substr(start == std::string_view::npos ? 0 : start));
  return p;
}

// Characters drawn the same whatever stands beside them (nothing joins,
// combines or reorders across them): ASCII, the precomposed Latin, Greek
// and Cyrillic letters, the CJK ideographs, kana, Hangul syllables, the
// full-width forms and U+FFFD. A text cut between two of them shows both
// parts as the whole showed them.
bool DrawnAlone(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0021, 0x007E}, {0x00C0, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x0482}, {0x048A, 0x04FF},
      {0x2E80, 0x2FDF}, {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
      {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFF01, 0xFF5E}, {0xFFFD, 0xFFFD}, {0x20000, 0x3134F},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// The tail shows in two parts, so that the row can cut it in its middle:
// its start, which gives way first, and its end, about half of it and at
// most kTailEnd drawn characters. Where no two characters drawn alone meet
// (DrawnAlone), the tail is not parted and its end may give way too.
constexpr size_t kTailEnd = 16;
std::pair<std::string, std::string> SplitTail(std::string_view tail) {
  std::vector<std::pair<size_t, char32_t>> chars;  // each character's offset
  for (size_t i = 0; i < tail.size();) {
    const size_t start = i;
    chars.emplace_back(start, zf::NextCodePoint(tail, &i));
  }
  const size_t drawn = DrawnCount(tail), wanted = std::min(kTailEnd, drawn / 2);
  size_t best = std::string_view::npos, bestDistance = std::string_view::npos, after = 0;
  for (size_t k = chars.size(); k-- > 1;) {
    if (!IsInvisible(chars[k].second)) ++after;
    if (!DrawnAlone(chars[k - 1].second) || !DrawnAlone(chars[k].second) || after >= drawn) continue;
    const size_t distance = after > wanted ? after - wanted : wanted - after;
    if (distance < bestDistance) {
      best = chars[k].first;
      bestDistance = distance;
    }
  }
  if (best == std::string_view::npos) return {std::string(tail), std::string()};
  return {std::string(tail.substr(0, best)), std::string(tail.substr(best))};
}

// At most `limit` drawn characters of the address, cut in its middle, each
// cut marked with "…": the "@" stays, and the tail stays whole while the
// local part and the head share what is left (neither taking more than half
// while the other needs it). A tail longer than the room keeps its start
// and its end with "…" between, and the local part and the head show their
// "…" alone.
CreatorAddressParts CutAddress(const AddressParts& p, size_t limit, bool* cut) {
  CreatorAddressParts out;
  out.at = p.at;
  std::tie(out.tailStart, out.tailEnd) = SplitTail(p.tail);
  const size_t local = DrawnCount(p.local), at = DrawnCount(p.at), head = DrawnCount(p.head), tail = DrawnCount(p.tail);
  bool unused = false;
  if (local + at + head + tail <= limit) {
    out.local = p.local;
    out.head = p.head;
    return out;
  }
  *cut = true;
  const size_t room = limit > at ? limit - at : 0;
  if (tail > room) {
    out.local = p.local.empty() ? "" : "\u2026";
    out.head = p.head.empty() ? "" : "\u2026";
    const size_t start = DrawnCount(out.tailStart), end = DrawnCount(out.tailEnd);
    const size_t keepEnd = std::min(end, std::max(room / 2, room - std::min(room, start)));
    out.tailStart = std::string(FirstDrawn(out.tailStart, room - keepEnd)) + "\u2026";
    out.tailEnd = std::string(LastDrawn(out.tailEnd, keepEnd));
    return out;
  }
  const size_t left = room - tail;
  const size_t localRoom = std::min(local, std::max(left / 2, left - std::min(left, head)));
  out.local = CutHeaderValue(p.local, &unused, localRoom);
  out.head = CutHeaderValue(p.head, &unused, left - localRoom);
  return out;
}

// The tool tip of a value (plain text with isolates): all of it, or as much
// as the engine shows and "…" after the isolates cut open are closed.
std::string TipText(std::string_view value) {
  const std::string tip = zf::FirstUtf16Units(value, kHeaderTipLimit);
  return tip.size() < value.size() ? BalancedBidiText(tip) + "\u2026" : tip;
}

// A value as the header shows it: the plain text, with its isolates (tool
// tips, the text made of the page), and the HTML.
struct ShownValue {
  std::string text, html;
};

// The sender's name and address (as ShownSenderAddress has it), each on
// its own.
ShownValue ShownCreator(std::string_view name, std::string_view shownAddress) {
  return {IsolatedText(name) + " <" + IsolatedText(shownAddress) + ">",
          IsolatedHTML(name) + " &lt;" + IsolatedHTML(shownAddress) + "&gt;"};
}

// The recipients, each entry (between ";" or ",") on its own, ";" shown as
// ", " (RecipientsForDisplay); at most `limit` characters of entries and
// separators, then "…" and `cut` set.
ShownValue ShownRecipients(std::string_view recipient, size_t limit, bool* cut) {
  ShownValue v;
  size_t left = limit;
  // As much of `text` as the characters left take.
  const auto take = [&left](std::string_view text) {
    const std::string_view kept = FirstDrawn(text, left);
    left -= DrawnCount(kept);
    return kept;
  };
  for (size_t start = 0;;) {
    const size_t end = recipient.find_first_of(";,", start);
    const std::string entry = ShownAddress(recipient.substr(start, end == std::string_view::npos ? end : end - start));
    std::string part(take(entry));
    // A cut entry ends in "…", like every value cut in the header.
    const bool entryCut = part.size() < entry.size();
    if (entryCut) part += "\u2026";
    if (!part.empty()) {
      v.text += IsolatedText(part);
      v.html += IsolatedHTML(part);
    }
    if (entryCut) break;
    if (end == std::string_view::npos) return v;
    const std::string_view separator = recipient[end] == ';' ? ", " : ",";
    const std::string_view shown = take(separator);
    v.text += shown;
    v.html += shown;
    if (shown.size() < separator.size() || left == 0) {
      v.text += "\u2026";
      v.html += "\u2026";
      break;
    }
    start = end + 1;
  }
  *cut = true;
  return v;
}

// The subject's cell, which may take two lines. On screen they are clamped,
// each as high as a line of the header's own font (a fallback font for
// other scripts draws taller lines), and the value is its tool tip; in print
// the cut value stands as it is (the whole follows the rows). A word longer
// than the cell is broken anywhere rather than widening the table.
std::string SubjectCell(const std::string& html, std::string_view tip, HeaderFor use) {
  if (use == HeaderFor::kPrint) return "<td><div style=\"overflow-wrap: anywhere;\">" + html + "</div></td>";
  return "<td><div style=\"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: " +
         std::to_string(kHeaderValueLines) +
         "; line-height: 1.15; overflow: hidden; overflow-wrap: anywhere;\" title=\"" + AttributeText(TipText(tip)) +
         "\">" + html + "</div></td>";
}

// The title attribute of a one-line cell: on screen the tool tip holds the
// value; on paper nothing can be pointed at.
std::string TipAttribute(std::string_view tip, HeaderFor use) {
  return use == HeaderFor::kScreen ? " title=\"" + AttributeText(TipText(tip)) + "\"" : std::string();
}

// The cell of a row that shows one line, on screen and on paper: a line of
// a value's own cannot stand above the next row and pass for it. The value
// is cut with "…" where the cell ends; it adds nothing to the table's width
// and takes the room the other columns leave.
std::string OneLineCell(const std::string& html, std::string_view tip, HeaderFor use) {
  return "<td style=\"width: 100%;\"><div style=\"width: 0px; min-width: 100%; white-space: nowrap; overflow: hidden; "
         "text-overflow: ellipsis; line-height: 1.15;\"" +
         TipAttribute(tip, use) + ">" + html + "</div></td>";
}

// The Creator row's cell, one line like OneLineCell, in which the parts
// (the name, the local part, the head, the tail's start and its end) take
// room in turn: the tail's end first, then its start, the local part, the
// head, and the name what is left. A part without its room is cut with "…"
// (the tail's end at its start); however narrow the row, it keeps its
// first character and the "…" (the end "…" and its last character). The
// "<", the "@", the ">" and each part too short to cut stand whole. (Each
// part grows from nothing up to its whole text with a factor a thousand
// times that of the next: while it grows, the next gets a thousandth of the
// room, well under a character.)
//
// The parts are drawn as generated content (their text an attribute of
// theirs), so that no text of the page holds them. On screen the row's text
// is a copy of its tool tip, the name and the whole address on one line,
// in a box over the row that draws nothing but takes the mouse: a triple
// click on the row, a drag over it and selecting everything take that
// copy, and so does the text made of the page. Its letters are a pixel
// wide and it begins a little right of the row's start, so that a drag
// from the row's start takes it whole. On paper, where nothing is copied,
// there is no copy. Each part is isolated on its own: the name in its own
// direction, the address's parts left to right.
constexpr const char* kCreatorStyle =
    "<style>\n"
    ".zovafyCreator { width: 0px; min-width: 100%; display: flex; white-space: pre; line-height: 1.15em; "
    "overflow: hidden; position: relative; }\n"
    ".zovafyCreator > span { flex: 0 0 auto; }\n"
    ".zovafyCreator > .zovafyPart { display: block; flex: 0 0 0px; max-width: max-content; }\n"
    ".zovafyShown { display: block; width: 0px; min-width: 100%; overflow: hidden; text-overflow: ellipsis; }\n"
    ".zovafyEnd { direction: rtl; }\n"
    ".zovafySize { display: block; height: 0px; overflow: hidden; visibility: hidden; white-space: break-spaces; "
    "overflow-wrap: anywhere; }\n"
    ".zovafySize + .zovafySize { white-space: pre; }\n"
    ".zovafyCreator [data-text]::before { content: attr(data-text); unicode-bidi: plaintext; }\n"
    ".zovafySize::before { content: attr(data-size); }\n"
    ".zovafyCreator .zovafyAddress[data-text]::before, .zovafyAddress [data-text]::before { direction: ltr; "
    "unicode-bidi: isolate; }\n"
    ".zovafyCopy { position: absolute; top: 0px; bottom: 0px; left: 0px; right: 0px; padding-left: 12px; "
    "overflow: hidden; color: transparent; font-size: 1px; }\n"
    "</style>\n";

// The parts that are cut take room in this order (their grow factors).
constexpr const char* kTailEndTurn = "1000000000000";
constexpr const char* kTailStartTurn = "1000000000";
constexpr const char* kLocalTurn = "1000000";
constexpr const char* kHeadTurn = "1000";
constexpr const char* kNameTurn = "1";
// A part of fewer drawn characters stands whole: its first character and
// a "…" would take about as much room.
constexpr size_t kCutFrom = 6;

// One part of the Creator row (`address` for those of the address); `end`
// for the tail's end, cut at its start.
std::string CreatorPart(std::string_view text, const char* turn, bool address, bool end = false) {
  if (text.empty()) return {};
  const std::string isolation = address ? " zovafyAddress" : "";
  if (DrawnCount(text) < kCutFrom)
    return "<span class=\"zovafyStays" + isolation + "\" data-text=\"" + AttributeText(text) + "\"></span>";
  // The least it shows: its first character and "…", or "…" and its last.
  const std::string least =
      end ? "\u2026" + std::string(LastDrawn(text, 1)) : std::string(FirstDrawn(text, 1)) + "\u2026";
  return "<span class=\"zovafyPart" + isolation + "\" style=\"flex-grow: " + turn + ";\"><span class=\"zovafyShown" +
         (end ? " zovafyEnd" : "") + "\" data-text=\"" + AttributeText(text) +
         "\"></span><span class=\"zovafySize\" data-size=\"" + AttributeText(text) +
         "\"></span><span class=\"zovafySize\" data-size=\"" + AttributeText(least) + "\"></span></span>";
}

std::string CreatorCell(std::string_view name, const CreatorAddressParts& address, std::string_view tip,
                        HeaderFor use) {
  const auto stays = [](std::string_view text) {
    return "<span class=\"zovafyStays zovafyAddress\" data-text=\"" + AttributeText(text) + "\"></span>";
  };
  std::string row = CreatorPart(BalancedBidiText(name), kNameTurn, false) + stays(" <") +
                    CreatorPart(address.local, kLocalTurn, true) + (address.at.empty() ? "" : stays(address.at)) +
                    CreatorPart(address.head, kHeadTurn, true) + CreatorPart(address.tailStart, kTailStartTurn, true) +
                    CreatorPart(address.tailEnd, kTailEndTurn, true, true) + stays(">");
  if (use == HeaderFor::kScreen) row += "<span class=\"zovafyCopy\">" + AttributeText(TipText(tip)) + "</span>";
  return "<td style=\"width: 100%;\"><div class=\"zovafyCreator\"" + TipAttribute(tip, use) + ">" + row + "</div></td>";
}

// Below the rule of a printout the engine decides whether a value of a
// one-line row follows whole: when it takes more than one line in the value
// column, which is when its row cut it. Every line there is kLine high,
// whatever font draws it. A hidden copy of the value's text (generated
// content, so the page's text holds the value once) wraps as the value does;
// moved up by one line inside a box that clips it, it makes that box as
// high as the lines after the first: nothing for a value of one line. The
// copy wraps a little earlier than the value, so a value that only just
// fits its row may follow whole, and one that does not always does.
constexpr const char* kLine = "14px";
constexpr const char* kCopyClass = "zovafyLineCopy";
// Generated content does not show the values' HTML, so it holds the text as
// the engine shows the HTML: blank pairs as two no-break spaces.
std::string LinesAfterTheFirst(std::string_view text) {
  return std::string("<div style=\"visibility: hidden; overflow: hidden; margin-right: 4px;\"><div class=\"") +
         kCopyClass + "\" style=\"margin-top: -" + kLine + "; line-height: " + kLine +
         "; overflow-wrap: anywhere;\" data-text=\"" + AttributeText(zf::ReplaceString(text, "  ", "\u00a0\u00a0")) +
         "\"></div></div>";
}

// A row below the rule that shows the value whole when it took more than
// one line, and nothing (no height, no label) when it took one: its height
// is that of the lines after the first and, when there are any, of one
// more (the same copy in a box of at most one line); the label and the
// value are drawn over that height and clipped to it.
std::string WholeWhenWrapped(Text label, const ShownValue& value) {
  return std::string(
             "<tr><td align=\"right\" valign=\"top\" style=\"position: relative; overflow: hidden; padding: "
             "0px; color: #333333; white-space: nowrap;\"><div style=\"position: absolute; top: 0px; right: "
             "1px; line-height: ") +
         kLine + ";\"><b>" + Lang(label) + " </b></div></td><td style=\"width:5px; padding: 0px;\"></td>" +
         "<td style=\"padding: 0px;\"><div style=\"position: relative; overflow: hidden;\">" +
         LinesAfterTheFirst(value.text) + "<div style=\"max-height: " + kLine + "; overflow: hidden;\">" +
         LinesAfterTheFirst(value.text) +
         "</div><div style=\"position: absolute; top: 0px; left: 1px; right: 0px; line-height: " + kLine +
         "; overflow-wrap: anywhere;\">" + value.html + "</div></div></td></tr>\n";
}

// The rule above the rows of WholeWhenWrapped: as high as the rule of cut
// values when one of them shows, else nothing.
std::string RuleWhenWrapped(const std::vector<const ShownValue*>& values) {
  static constexpr const char* kRule =
      "<div style=\"position: absolute; top: 4px; left: 0px; right: 0px; border-top: 1px solid #999999;\"></div>";
  std::string copies;
  for (const ShownValue* v : values) copies += LinesAfterTheFirst(v->text);
  return std::string("<tr><td colspan=\"2\" style=\"position: relative; overflow: hidden; padding: 0px;\">") + kRule +
         "</td><td style=\"position: relative; overflow: hidden; padding: 0px;\"><div style=\"max-height: 9px; "
         "overflow: hidden;\">" +
         copies + "</div>" + kRule + "</td></tr>\n";
}

}  // namespace

std::string BBCodeToHTML(std::string_view text) {
  std::string out(text);
  for (const char* tag : {"b", "u", "i"}) {
    out = zf::ReplaceNoCase(out, std::string("[") + tag + "]", std::string("<") + tag + ">");
    out = zf::ReplaceNoCase(out, std::string("[/") + tag + "]", std::string("</") + tag + ">");
  }
  for (const char* colour : {"red", "blue", "green", "yellow", "cyan", "purple"}) {
    out = zf::ReplaceNoCase(out, std::string("[") + colour + "]", std::string("<span style='color: ") + colour + ";'>");
    out = zf::ReplaceNoCase(out, std::string("[/") + colour + "]", "</span>");
  }
  return out;
}

std::string ForceLinkTargetSelf(std::string_view html) {
  // target\s*=\s*["'].*?["'] with "." stopping at a line feed, matched by
  // hand so that no input can make the search slow.
  const std::string lower = zf::AsciiLower(html);
  std::string out;
  out.reserve(html.size());
  size_t done = 0, at = 0;
  while ((at = lower.find("target", at)) != std::string::npos) {
    size_t p = at + 6;
    while (p < html.size() && IsBlank(html[p])) ++p;
    if (p >= html.size() || html[p] != '=') {
      ++at;
      continue;
    }
    ++p;
    while (p < html.size() && IsBlank(html[p])) ++p;
    if (p >= html.size() || (html[p] != '"' && html[p] != '\'')) {
      ++at;
      continue;
    }
    size_t q = p + 1;
    while (q < html.size() && html[q] != '"' && html[q] != '\'' && html[q] != '\n') ++q;
    if (q >= html.size() || html[q] == '\n') {
      ++at;
      continue;
    }
    out.append(html.substr(done, at - done));
    out.append("target=\"_self\"");
    done = at = q + 1;
  }
  out.append(html.substr(done));
  return out;
}

std::string URLDecode(std::string_view text) {
  // Works on characters (code points), like the texts it was made for.
  const std::u16string units = zf::Utf8ToUtf16(text);
  std::u16string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c == u'%' && i + 2 < units.size()) {
      const std::string digits = zf::Utf16ToUtf8(units.substr(i + 1, 2));
      out.push_back(static_cast<char16_t>(zf::HexVal(digits) & 0xFFFF));
      i += 2;
    } else if (c == u'+') {
      out.push_back(u' ');
    } else {
      out.push_back(c);
    }
  }
  return zf::Utf16ToUtf8(out);
}

std::string FormatCreationDate(std::string_view date, std::string_view monthNames) {
  auto part = [&](size_t from, size_t length) -> std::string {
    return from < date.size() ? std::string(date.substr(from, length)) : std::string();
  };
  const int64_t month = zf::NumericValue(part(5, 2));
  std::string out = part(8, 2) + ". " + zf::StringField(monthNames, month, ",") + " " + part(0, 4);
  if (date.size() >= 12) out += "  " + part(11, 5);
  return out;
}

std::string StringToHexUTF8(std::string_view text) {
  std::string out(text.size() * 2, '\0');
  zf::hex::Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

void ClearFolderFiles(const std::string& folder) {
  const std::string base = zf::AddTrailingSlash(folder);
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
  if (!dir) return;
  std::vector<std::string> files;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string path = base + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) files.push_back(path);
  }
  for (const std::string& path : files)
    if (unlink(path.c_str()) != 0) ZF_LOG(zf::kWarn, "Cannot delete [" + path + "]: " + std::strerror(errno));
}

std::string BuildBodyPage(std::string_view body, std::string_view language) {
  std::string page;
  if (zf::IsHTML(body) == 0) {
    page = std::string(kPlainStart) + BBCodeToHTML(EncodeHTMLEntities(body)) + kPlainEnd;
  } else {
    page = std::string(body);
  }
  page = ForceLinkTargetSelf(page);
  page = zf::ReplaceString(page, "class=\"moz-signature\"", "style=\"text-align: left; color: #444444;\"");
  return zf::ReplaceNoCase(page, "[LANGUAGEID]", language);
}

Authentication SenderAuthentication(int64_t level, std::string_view certificate) {
  Authentication a;
  if (level == 0) return a;
  const bool person = zf::StringField(certificate, 8, "|") == "person";
  const std::string owner = zf::StringField(certificate, person ? 9 : 10, "|");
  a.picture = person ? AuthPicture::kPerson : AuthPicture::kOrganisation;
  // The level first: the owner's name cannot then bring a placeholder in.
  a.text = LangVars(person ? Text::CreatorAuthenticated : Text::OrganisationAuthenticated, "LEVEL",
                    std::to_string(level), "SENDERNAME", IsolatedHTML(owner));
  return a;
}

std::string AttachmentNames(std::string_view fileList) {
  std::string names, shown;
  const char* separator = "";
  for (const FileListEntry& e : SplitFileList(std::string(fileList))) {
    names += separator + e.name;
    // Line breaks show as U+FFFD, as in the list; the other controls as
    // blanks. Each name on its own: none reorders the others.
    shown += separator + IsolatedHTML(OneLineValue(ShownAttachmentName(e.name)));
    separator = ", ";
  }
  ZF_LOGP(zf::kVerb, kProc, "sFileList   [" + names + "] [" + StringToHexUTF8(names) + "]");
  return shown;
}

std::string OneLineValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    const size_t start = i;
    const char32_t c = zf::NextCodePoint(value, &i);
    if (c == U'\r' && i < value.size() && value[i] == '\n') ++i;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
      out += ' ';
    else
      out.append(value.substr(start, i - start));
  }
  return out;
}

std::string CollapsedBlanks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool inRun = false;  // a blank was written, and nothing visible came since
  for (size_t i = 0; i < value.size();) {
    const size_t start = i;
    const char32_t c = zf::NextCodePoint(value, &i);
    if (DrawnAsBlank(c)) {
      if (!inRun) out += ' ';
      inRun = true;
      continue;
    }
    // Invisible characters stay (a directional control keeps its pair).
    if (!IsInvisible(c)) inRun = false;
    out.append(value.substr(start, i - start));
  }
  return out;
}

std::string ReplaceInlineImages(std::string_view page, std::string_view fileList, const std::string& folder,
                                const ExtractAttachment& extract, std::vector<std::string>* written) {
  static constexpr std::string_view kMarker = "src=\"cid:";
  const std::vector<FileListEntry> entries = SplitFileList(std::string(fileList));
  // One pass over the page: every lookup below is by name, never a scan.
  std::unordered_map<std::string, const FileListEntry*> byName;  // the first entry of each name
  for (const FileListEntry& e : entries) byName.emplace(e.name, &e);
  // One extraction per name, however many references point at it.
  std::unordered_map<std::string, std::string> extracted;  // name -> path ("" when it failed)
  std::string out;
  out.reserve(page.size());
  // A body may hold any number of references: the log gets their counts.
  size_t references = 0, unknown = 0, replaced = 0;
  size_t done = 0, at = 0;
  while ((at = page.find(kMarker, at)) != std::string_view::npos) {
    const size_t close = page.find('"', at + 5);
    if (close == std::string_view::npos) break;
    const std::string_view reference = page.substr(at, close + 1 - at);
    const size_t nameStart = at + kMarker.size();
    // The "@" is looked for inside the reference only.
    const std::string_view value = page.substr(nameStart, close - nameStart);
    const std::string name = URLDecode(value.substr(0, value.find('@')));
    ++references;
    std::string path;
    const auto found = byName.find(name);
    const FileListEntry* entry = found == byName.end() ? nullptr : found->second;
    if (entry == nullptr) {
      ++unknown;
    } else if (entry->number > 0) {
      const auto known = extracted.find(name);
      if (known != extracted.end()) {
        path = known->second;
      } else {
        const std::optional<std::string> safe = SafeFileName(name);
        if (!safe) {
          ZF_LOGP(zf::kCrit, kProc, "could not extract inline image: unusable file name [" + name + "]");
        } else {
          const std::string target = folder + *safe;
          ZF_LOGP(zf::kVerb, kProc, "sdk---extract " + name + " for html displaying");
          if (extract(entry->number, target)) {
            chmod(target.c_str(), 0600);
            path = target;
            if (written != nullptr) written->push_back(target);
          } else {
            ZF_LOGP(zf::kCrit, kProc,
                    "could not extract to " + target + " Filenumber: " + std::to_string(entry->number));
          }
        }
        extracted.emplace(name, path);
      }
    }
    out.append(page.substr(done, at - done));
    if (path.empty()) {
      out.append(reference);
    } else {
      out.append("src=\"" + path + "\"");
      ++replaced;
    }
    done = at = close + 1;
  }
  out.append(page.substr(done));
  if (references > 0)
    ZF_LOGP(zf::kVerb, kProc,
            "Inline references: " + std::to_string(references) + ", " + std::to_string(replaced) + " shown, " +
                std::to_string(unknown) + " not in filelist");
  return out;
}

std::string PrivateMessageNotice(std::string_view senderInfo) {
  if (senderInfo.find("non-commercial") == std::string_view::npos &&
      senderInfo.find("non commercial") == std::string_view::npos)
    return {};
  ZF_LOGP(zf::kVerb, kProc, "This is a zovamail private message. Adding info-block...");
  return "<div style=\"color: white; background-color: #1874cd; width: 170px; height: auto; padding: 5px; "
         "font-size: 8pt; position: absolute; right: 10px; top 5px; box-shadow: 0px 4px 5px #555555;\">" +
         Lang(Text::CreatedWithPrivateService) + "\n</div>\n";
}

CreatorAddressParts CreatorAddress(std::string_view senderAddress, size_t limit, bool* cut) {
  bool unused = false;
  return CutAddress(SplitAddress(ShownSenderAddress(senderAddress)), limit, cut == nullptr ? &unused : cut);
}

std::string RecipientsForDisplay(std::string_view recipient) { return zf::ReplaceString(recipient, ";", ", "); }

std::string IsolatedRecipients(std::string_view recipient) {
  std::string out;
  out.reserve(recipient.size());
  for (size_t start = 0;;) {
    const size_t end = recipient.find_first_of(";,", start);
    const std::string_view entry = recipient.substr(start, end == std::string_view::npos ? end : end - start);
    const size_t first = entry.find_first_not_of(' ');
    if (first == std::string_view::npos) {
      out.append(entry);
    } else {
      const size_t last = entry.find_last_not_of(' ');
      out.append(entry.substr(0, first));
      out += IsolatedText(entry.substr(first, last + 1 - first));
      out.append(entry.substr(last + 1));
    }
    if (end == std::string_view::npos) return out;
    out += recipient[end] == ';' ? ", " : ",";
    start = end + 1;
  }
}

std::string BuildHeaderTable(const MessageValues& values, const std::string& authText,
                             const std::string& attachmentNames, const std::string& notice, HeaderFor use) {
  bool subjectCut = false, creatorCut = false, recipientsCut = false;
  const std::string subject = CutHeaderValue(values.subject, &subjectCut);
  // Blanks cannot fill the row or the line: each run shows as one.
  const std::string name = CollapsedBlanks(values.sender);
  const std::string sender = CutHeaderValue(name, &creatorCut);
  const CreatorAddressParts address = CreatorAddress(values.senderAddress, kHeaderValueLimit, &creatorCut);
  const ShownValue creator = ShownCreator(name, ShownSenderAddress(values.senderAddress));
  bool never = false;
  const ShownValue recipients = ShownRecipients(values.recipient, std::string_view::npos, &never);
  const ShownValue shownRecipients = ShownRecipients(values.recipient, kHeaderValueLimit, &recipientsCut);

  std::string t = notice + kCreatorStyle;
  // Generated content for the copies that tell whether a value took more
  // than one line on paper (WholeWhenWrapped).
  if (use == HeaderFor::kPrint)
    t += std::string("<style>.") + kCopyClass + "::before { content: attr(data-text); }</style>\n";
  t += "<table style=\"font-family: Arial, FreeSans, Helvetica, sans-serif; font-size:9pt;text-align: "
       "left; border-spacing:0px; border-collapse:collapse; padding: 0px; margin: 0px; width: 100%;\">\n";
  t += RowStart(Text::PageSubject) +
       SubjectCell("<span style=\"font-weight: bold; font-size: 140%;\">" + IsolatedHTML(subject) + "</span>",
                   IsolatedText(values.subject), use);
  if (!notice.empty())
    t += "<th rowspan=\"6\" style=\"width:180px; min-width:180px; padding: 0px; margin: 0px;\" valign=\"top\"></th>";
  t += "</tr>\n";
  t += RowStart(Text::PageCreator) + CreatorCell(sender, address, creator.text, use) + "</tr>\n";
  if (!authText.empty()) t += RowStart(Text::PageAuthentication) + "<td>" + authText + "</td></tr>\n";
  t += RowStart(Text::PageRecipients) + OneLineCell(shownRecipients.html, recipients.text, use) + "</tr>\n";
  t += RowStart(Text::PageSent) + "<td>" + EncodedCreationDate(values.creationDate) + "</td></tr>\n";
  if (!attachmentNames.empty()) t += RowStart(Text::PageAttachments) + "<td>" + attachmentNames + "</td></tr>\n";
  if (use == HeaderFor::kPrint) {
    // On paper nothing can be pointed at: what the rows cut follows whole,
    // and so does a value that the engine cut where its row ends.
    if (subjectCut || creatorCut || recipientsCut)
      t += "<tr><td colspan=\"3\" style=\"padding: 0px; height: 4px; border-bottom: 1px solid #999999;\"></td></tr>\n"
           "<tr><td colspan=\"3\" style=\"padding: 0px; height: 4px;\"></td></tr>\n";
    else
      t += RuleWhenWrapped({&creator, &recipients});
    const auto whole = [&](Text label, const std::string& html) {
      t += RowStart(label) + "<td><div style=\"overflow-wrap: anywhere;\">" + html + "</div></td></tr>\n";
    };
    if (subjectCut) whole(Text::PageSubject, IsolatedHTML(values.subject));
    if (creatorCut)
      whole(Text::PageCreator, creator.html);
    else
      t += WholeWhenWrapped(Text::PageCreator, creator);
    if (recipientsCut)
      whole(Text::PageRecipients, recipients.html);
    else
      t += WholeWhenWrapped(Text::PageRecipients, recipients);
  }
  t += "</table>\n";
  return t;
}

std::string BuildHeaderPage(std::string_view headerTable) {
  return "<html><head></head><body style=\"margin: 0px; padding: 4px; background-color: #f0f0f0; font-family: Arial, "
         "FreeSans, Helvetica, sans-serif; font-size:9pt;\">\n" +
         std::string(headerTable) + "\n</body>\n</html>";
}

std::string CleanBodyPage(std::string_view page) {
  std::string out(page);
  for (const char* style : {"white-space: pre-wrap;", "white-space:pre-wrap;", "white-space: pre;", "white-space:pre;",
                            "font-family: -moz-fixed;", "font-family:-moz-fixed;"})
    out = zf::ReplaceNoCase(out, style, "");
  out = zf::ReplaceNoCase(out, "<secureFrame", "<iframe");
  return zf::ReplaceNoCase(out, "</secureFrame", "</iframe");
}

namespace {

// White space between the parts of a tag, as an HTML parser has it.
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A tag from its name's first character at `at`: the name in lower case,
// and the place after its ">" (npos when the text ends first). Attribute
// values in quotes may hold any character, ">" too.
size_t ReadTag(std::string_view page, size_t at, std::string* name) {
  const size_t n = page.size();
  size_t p = at;
  while (p < n && !IsTagSpace(page[p]) && page[p] != '/' && page[p] != '>') ++p;
  *name = zf::AsciiLower(page.substr(at, p - at));
  for (;;) {
    while (p < n && (IsTagSpace(page[p]) || page[p] == '/')) ++p;
    if (p >= n) return std::string::npos;
    if (page[p] == '>') return p + 1;
    // An attribute's name; its first character may be "=".
    ++p;
    while (p < n && !IsTagSpace(page[p]) && page[p] != '/' && page[p] != '>' && page[p] != '=') ++p;
    while (p < n && IsTagSpace(page[p])) ++p;
    if (p >= n || page[p] != '=') continue;
    ++p;
    while (p < n && IsTagSpace(page[p])) ++p;
    if (p < n && (page[p] == '"' || page[p] == '\'')) {
      const size_t close = page.find(page[p], p + 1);
      if (close == std::string::npos) return std::string::npos;
      p = close + 1;
    } else {
      while (p < n && !IsTagSpace(page[p]) && page[p] != '>') ++p;
    }
  }
}

// Where the text of a raw-text element that starts at `from` ends: at the
// "<" of its end tag, or at the end of the page.
size_t RawTextEnd(std::string_view page, size_t from, const std::string& name) {
  for (size_t at = page.find("</", from); at != std::string::npos; at = page.find("</", at + 1)) {
    const size_t after = at + 2 + name.size();
    if (after > page.size() || zf::AsciiLower(page.substr(at + 2, name.size())) != name) continue;
    if (after == page.size() || IsTagSpace(page[after]) || page[after] == '/' || page[after] == '>') return at;
  }
  return page.size();
}

// Elements whose content an HTML parser takes as text (the views and the
// parser of a printout run no scripts, so noscript is not among them).
bool IsRawTextElement(const std::string& name) {
  return name == "script" || name == "style" || name == "title" || name == "textarea" || name == "xmp" ||
         name == "iframe" || name == "noembed" || name == "noframes";
}

enum class BodyTag { kFound, kNoStart, kNoEnd };

// The end of the first body start tag, read as an HTML parser reads it.
BodyTag FindBodyTagEnd(std::string_view page, size_t* end) {
  const size_t n = page.size();
  size_t p = 0;
  while ((p = page.find('<', p)) != std::string::npos) {
    const std::string_view rest = page.substr(p);
    if (rest.substr(0, 4) == "<!--") {
      // "<!-->" and "<!--->" end where they start.
      if (rest.substr(4, 1) == ">") {
        p += 5;
        continue;
      }
      if (rest.substr(4, 2) == "->") {
        p += 6;
        continue;
      }
      const size_t close = page.find("--", p + 4);
      size_t q = close;
      while (q != std::string::npos && page.substr(q, 3) != "-->" && page.substr(q, 4) != "--!>")
        q = page.find("--", q + 1);
      if (q == std::string::npos) return BodyTag::kNoStart;
      p = q + (page.substr(q, 3) == "-->" ? 3 : 4);
      continue;
    }
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      // A doctype, or what a parser takes as a comment up to the next ">".
      const size_t close = page.find('>', p + 2);
      if (close == std::string::npos) return BodyTag::kNoStart;
      p = close + 1;
      continue;
    }
    if (rest.size() >= 3 && rest[1] == '/') {
      if (rest[2] == '>') {
        p += 3;
        continue;
      }
      std::string name;
      const size_t close = IsAsciiLetter(rest[2]) ? ReadTag(page, p + 2, &name) : page.find('>', p + 2);
      if (close == std::string::npos) return BodyTag::kNoStart;
      p = IsAsciiLetter(rest[2]) ? close : close + 1;
      continue;
    }
    if (rest.size() < 2 || !IsAsciiLetter(rest[1])) {
      ++p;
      continue;
    }
    std::string name;
    const size_t close = ReadTag(page, p + 1, &name);
    if (name == "body") {
      if (close == std::string::npos) return BodyTag::kNoEnd;
      *end = close;
      return BodyTag::kFound;
    }
    if (close == std::string::npos || name == "plaintext") return BodyTag::kNoStart;
    p = IsRawTextElement(name) ? RawTextEnd(page, close, name) : close;
    if (p >= n) return BodyTag::kNoStart;
  }
  return BodyTag::kNoStart;
}

// The style block of the print header; it also gives the body the reader's
// font.
std::string PrintHeaderStyle(const std::string& id) {
  return "\n<style>\nbody { font-family: Arial, FreeSans, Helvetica, sans-serif; } \n#" + id +
         " { margin: 0 0 14px 0; padding: 4px; border: 2px solid #444444; background-color: #f0f0f0; font-family: "
         "Arial, FreeSans, Helvetica, sans-serif; font-size:9pt; display: none; }\n@media print { #" +
         id + " { display: block; } }\n</style>\n";
}

}  // namespace

size_t PrintHeaderPlace(std::string_view page) {
  size_t end = 0;
  switch (FindBodyTagEnd(page, &end)) {
    case BodyTag::kFound: return end;
    case BodyTag::kNoStart:
      ZF_LOGP(zf::kWarn, kProc,
              "I was not able to determine the start of the <body> tag! Seems invalid HTML. Can not add print "
              "header.");
      break;
    case BodyTag::kNoEnd:
      ZF_LOGP(zf::kWarn, kProc,
              "I was not able to determine the end of the <body> tag! Seems invalid HTML. Can not add print header.");
      break;
  }
  return std::string::npos;
}

std::string BodyPageWithPrintHeader(const ReaderPages& pages) {
  const std::string& page = pages.bodyPage;
  if (pages.printHeaderPlace == std::string::npos || pages.printHeaderPlace > page.size()) return page;
  std::string out;
  out.reserve(page.size() + pages.printHeaderTable.size() + 64);
  out.append(page, 0, pages.printHeaderPlace);
  out += "<div id=\"" + pages.printHeaderId + "\" hidden>\n" + pages.printHeaderTable + "</div>\n";
  out.append(page, pages.printHeaderPlace, std::string::npos);
  return out;
}

ReaderPages BuildMessagePages(const MessageValues& values, const PageInputs& inputs, const ExtractAttachment& extract,
                              std::vector<std::string>* written) {
  ReaderPages p;
  p.bodyPage = BuildBodyPage(values.body, inputs.language);
  const Authentication auth = SenderAuthentication(values.authLevel, values.certificate);
  p.authText = auth.text;
  p.picture = auth.picture;
  p.attachmentNames = AttachmentNames(values.fileList);
  // The body is the message's content: its size goes to the log, not its text.
  ZF_LOGP(zf::kVerb, kProc, "body page: " + std::to_string(p.bodyPage.size()) + " bytes");
  p.bodyPage = ReplaceInlineImages(p.bodyPage, values.fileList, inputs.folder, extract, written);
  p.notice = PrivateMessageNotice(values.senderInfo);
  return p;
}

void CompleteMessagePages(const MessageValues& values, const std::string& printHeaderId, ReaderPages* pages) {
  pages->headerTable = BuildHeaderTable(values, pages->authText, pages->attachmentNames, pages->notice);
  pages->printHeaderTable =
      BuildHeaderTable(values, pages->authText, pages->attachmentNames, pages->notice, HeaderFor::kPrint);
  pages->headerPage = BuildHeaderPage(pages->headerTable);
  pages->bodyPage = CleanBodyPage(pages->bodyPage);
  pages->quoteSource = pages->headerPage + std::string(80, '-') + "<br>" + pages->bodyPage;
  pages->printHeaderId = printHeaderId;
  pages->printHeaderPlace = std::string::npos;
  const size_t place = PrintHeaderPlace(pages->bodyPage);
  if (place == std::string::npos) return;
  const std::string style = PrintHeaderStyle(printHeaderId);
  pages->bodyPage.insert(place, style);
  pages->printHeaderPlace = place + style.size();
  ZF_LOGP(zf::kVerb, kProc, "Successfully added additional header behind original <body> tag.");
}

std::string BuildPrintPage(std::string_view headerTable, std::string_view title) {
  // The frame: its own formatting context (no margin of the body reaches
  // out), the containing block of every positioned or fixed element inside,
  // and a clip of all painting to its box. The header's colours and font
  // are its own: a colour, colour scheme or font declared inside the body's
  // shadow root applies to nothing outside it. On the screen, where the
  // page lies under the body view, nothing is laid out.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"color-scheme\" content=\"light\"><title>" +
         AttributeText(title) +
         "</title>\n<style>\n"
         ":root { color-scheme: light; }\n"
         "html, body { margin: 0; padding: 0; background-color: #ffffff; color: #000000; }\n"
         "#zovafyPrintHeader { margin: 0 0 14px 0; padding: 4px; border: 2px solid #444444; background-color: "
         "#f0f0f0; color: #000000; font-family: Arial, FreeSans, Helvetica, sans-serif; font-size: 9pt; }\n"
         "#zovafyPrintFrame { display: flow-root; contain: paint; overflow: hidden; position: relative; "
         "isolation: isolate; }\n"
         "@media screen { body { display: none !important; } }\n"
         "</style>\n</head><body><div id=\"zovafyPrintHeader\">\n" +
         std::string(headerTable) +
         "</div>\n<div id=\"zovafyPrintFrame\"><div id=\"zovafyPrintBody\"></div></div>\n</body></html>\n";
}

std::string PrintBodyStartScript() {
  // A document of its own, in which nothing runs or loads, parses the body
  // page part by part as the parts come.
  return "(function () {\n"
         "  if (document.getElementById('zovafyPrintBody') === null || window.zovafyPrint) return false;\n"
         "  var parsed = document.implementation.createHTMLDocument('');\n"
         "  parsed.open();\n"
         "  window.zovafyPrint = {parsed: parsed, root: null, frames: []};\n"
         "  return true;\n"
         "})()";
}

std::string PrintBodyPartScript(std::string_view part) {
  return "(function (part) {\n"
         "  var state = window.zovafyPrint;\n"
         "  if (!state || state.parsed === null) return false;\n"
         "  state.parsed.write(part);\n"
         "  return true;\n"
         "})(\"" +
         EscapeJsonText(std::string(part)) + "\")";
}

std::string PrintBodyEndScript() {
  // The parsed document moves into the shadow root whole, html and body
  // elements included, so the body's own rules for them still apply there,
  // and only there. What holds for a whole document stays behind: meta
  // elements (policies, colour schemes, refreshes) and base addresses.
  //
  // An object or embed becomes a frame of the same address and attributes:
  // on the screen it shows its file as a frame does, but the print page,
  // laid out only for the print, would start loading it only then.
  //
  // Every image and frame loads at once, and the print waits for them
  // (PrintReadyScript): for the frames that load a file of the reader's
  // folder or a text of their own. A frame whose address is a folder or one
  // of the reader's own files (IsReaderFileName) loads nothing, here as the
  // request filter makes sure everywhere; it is left without its address,
  // since a load refused gives no event to wait for.
  std::string prefixes;
  for (const char* prefix : kReaderFilePrefixes)
    prefixes += (prefixes.empty() ? "[\"" : ", \"") + EscapeJsonText(prefix) + "\"";
  return "(function (prefixes, reply) {\n"
         "  var state = window.zovafyPrint;\n"
         "  var host = document.getElementById('zovafyPrintBody');\n"
         "  if (!state || state.parsed === null || host === null) return false;\n"
         "  var parsed = state.parsed;\n"
         "  state.parsed = null;\n"
         "  parsed.close();\n"
         "  var unwanted = parsed.querySelectorAll('meta, base');\n"
         "  for (var i = 0; i < unwanted.length; ++i) unwanted[i].remove();\n"
         "  var plugins = parsed.querySelectorAll('object[data], embed[src]');\n"
         "  for (var k = 0; k < plugins.length; ++k) {\n"
         "    var plugin = plugins[k], frame = parsed.createElement('iframe');\n"
         "    var address = plugin.localName === 'object' ? 'data' : 'src';\n"
         "    for (var a = 0; a < plugin.attributes.length; ++a) {\n"
         "      var attribute = plugin.attributes[a];\n"
         "      if (attribute.name !== address && attribute.name !== 'src' && attribute.name !== 'srcdoc')\n"
         "        frame.setAttribute(attribute.name, attribute.value);\n"
         "    }\n"
         "    frame.style.cssText = 'border: none; ' + frame.style.cssText;\n"
         "    frame.setAttribute('src', plugin.getAttribute(address));\n"
         "    plugin.replaceWith(frame);\n"
         "  }\n"
         "  var folder = location.href.slice(0, location.href.lastIndexOf('/') + 1);\n"
         "  var refused = function (value) {\n"
         "    var url;\n"
         "    try { url = new URL(value, location.href); } catch (e) { return true; }\n"
         "    var path = url.protocol + '//' + url.host + url.pathname;\n"
         "    if (path.indexOf(folder) !== 0) return false;\n"
         "    var name = path.slice(path.lastIndexOf('/') + 1);\n"
         "    try { name = decodeURIComponent(name); } catch (e) { return true; }\n"
         "    if (name === '' || name === reply) return true;\n"
         "    for (var p = 0; p < prefixes.length; ++p)\n"
         "      if (name.indexOf(prefixes[p]) === 0) return true;\n"
         "    return false;\n"
         "  };\n"
         "  var frames = [];\n"
         "  var loads = parsed.querySelectorAll('img, iframe');\n"
         "  for (var j = 0; j < loads.length; ++j) {\n"
         "    loads[j].removeAttribute('loading');\n"
         "    if (loads[j].localName !== 'iframe') continue;\n"
         "    if (loads[j].hasAttribute('src') && refused(loads[j].getAttribute('src')))\n"
         "      loads[j].removeAttribute('src');\n"
         "    var entry = {frame: loads[j], done: false};\n"
         "    var ended = (function (e) { return function () { e.done = true; }; })(entry);\n"
         "    loads[j].addEventListener('load', ended);\n"
         "    loads[j].addEventListener('error', ended);\n"
         "    frames.push(entry);\n"
         "  }\n"
         "  var root = host.attachShadow({mode: 'closed'});\n"
         "  state.root = root;\n"
         "  root.appendChild(document.adoptNode(parsed.documentElement));\n"
         "  state.frames = frames.filter(function (e) {\n"
         "    return e.frame.hasAttribute('srcdoc') || e.frame.src.indexOf(folder) === 0;\n"
         "  });\n"
         "  return true;\n"
         "})(" +
         prefixes + "], \"" + EscapeJsonText(kReplyFileName) + "\")";
}

std::vector<std::string_view> PrintBodyParts(std::string_view page, size_t size) {
  std::vector<std::string_view> parts;
  size = std::max<size_t>(size, 8);
  size_t at = 0;
  while (at < page.size()) {
    size_t end = std::min(page.size(), at + size);
    // Never inside a character, nor between a carriage return and its line feed.
    while (end < page.size() && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) ++end;
    if (end < page.size() && page[end] == '\n' && page[end - 1] == '\r') ++end;
    parts.push_back(page.substr(at, end - at));
    at = end;
  }
  return parts;
}

std::string PrintReadyScript() {
  return "(function () {\n"
         "  var state = window.zovafyPrint;\n"
         "  if (!state || state.root === null) return false;\n"
         "  for (var f = 0; f < state.frames.length; ++f) if (!state.frames[f].done) return false;\n"
         "  var images = state.root.querySelectorAll('img');\n"
         "  for (var i = 0; i < images.length; ++i) if (!images[i].complete) return false;\n"
         "  return true;\n"
         "})()";
}

bool IsReaderFileName(std::string_view name) {
  for (const char* prefix : kReaderFilePrefixes)
    if (name.substr(0, std::char_traits<char>::length(prefix)) == prefix) return true;
  return name == kReplyFileName;
}

bool WritePageFiles(const std::string& folder, const std::string& r, ReaderPages* pages) {
  pages->headerFile = folder + kHeaderPagePrefix + r + ".htm";
  pages->bodyFile = folder + kBodyPagePrefix + r + ".htm";
  const bool header = zf::SavePrivateFile(pages->headerFile, pages->headerPage, false);
  const bool body = zf::SavePrivateFile(pages->bodyFile, pages->bodyPage, false);
  return header && body;
}

LinkAction ClassifyLink(std::string_view address, std::string_view pageAddress) {
  const size_t hash = address.find('#');
  if (hash == 0) return LinkAction::kStay;
  if (hash != std::string_view::npos) {
    const std::string_view page = pageAddress.substr(0, pageAddress.find('#'));
    if (address.substr(0, hash) == page) return LinkAction::kStay;
  }
  // The scheme as an address parser reads it: letters, digits, "+", "-" and
  // "." before the first ":", starting with a letter.
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return LinkAction::kRefuse;
  for (size_t i = 0; i < colon; ++i) {
    const char c = address[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return LinkAction::kRefuse;
  }
  // What reaches the desktop is one argument of printable characters.
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F) return LinkAction::kRefuse;
  const std::string scheme = zf::AsciiLower(address.substr(0, colon));
  if (scheme == "http" || scheme == "https") {
    return address.substr(colon + 1, 2) == "//" && address.size() > colon + 3 ? LinkAction::kDesktop
                                                                              : LinkAction::kRefuse;
  }
  if (scheme == "mailto") return address.size() > colon + 1 ? LinkAction::kDesktop : LinkAction::kRefuse;
  return LinkAction::kRefuse;
}

bool WebLinkClicked(std::string_view address, std::string_view pageAddress) {
  switch (ClassifyLink(address, pageAddress)) {
    case LinkAction::kDesktop: OpenURLInBrowser(std::string(address)); return false;
    case LinkAction::kStay: return true;
    case LinkAction::kRefuse: break;
  }
  ZF_LOGP(zf::kWarn, kProc, "Link not followed: [" + std::string(address.substr(0, 200)) + "]");
  return false;
}

}  // namespace zc
