#include "services/pdf_title.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/utf.h"

namespace zc {
namespace {

constexpr const char* kProc = "PdfWithTitle";
// Nesting of arrays and dictionaries, and cross-reference sections along
// the /Prev chain, read at most.
constexpr int kMaxDepth = 32;
constexpr int kMaxSections = 64;

// A dictionary's entries in their order: the key with its slash, the value
// as written.
using Entries = std::vector<std::pair<std::string, std::string>>;

struct Reference {
  int64_t number = -1;
  int64_t generation = 0;
};

bool IsWhite(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool IsDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Just enough of the PDF syntax to read a trailer, a cross-reference table
// and the dictionary of an object, never past the end of the text.
class Syntax {
 public:
  explicit Syntax(std::string_view text) : s_(text) {}

  // White space and comments.
  void SkipWhite(size_t* at) const {
    while (*at < s_.size()) {
      if (IsWhite(s_[*at])) {
        ++*at;
      } else if (s_[*at] == '%') {
        while (*at < s_.size() && s_[*at] != '\n' && s_[*at] != '\r') ++*at;
      } else {
        break;
      }
    }
  }

  // A run of regular characters (a number, keyword or name without its
  // slash); empty at a delimiter or the end.
  std::string_view Word(size_t* at) const {
    const size_t start = *at;
    while (*at < s_.size() && !IsWhite(s_[*at]) && !IsDelimiter(s_[*at])) ++*at;
    return s_.substr(start, *at - start);
  }

  // A non-negative whole number after white space.
  bool Number(size_t* at, int64_t* value) const {
    SkipWhite(at);
    const std::string_view word = Word(at);
    if (word.empty() || word.size() > 15) return false;
    *value = 0;
    for (const char c : word) {
      if (c < '0' || c > '9') return false;
      *value = *value * 10 + (c - '0');
    }
    return true;
  }

  bool Keyword(size_t* at, std::string_view keyword) const {
    SkipWhite(at);
    return Word(at) == keyword;
  }

  // Moves past one value: a reference "n g R" counts as one.
  bool SkipValue(size_t* at, int depth) const {
    SkipWhite(at);
    if (*at >= s_.size() || depth > kMaxDepth) return false;
    const char c = s_[*at];
    if (c == '(') return SkipLiteralString(at);
    if (c == '<' && s_.substr(*at, 2) == "<<") {
      Entries ignored;
      return Dictionary(at, &ignored, depth + 1);
    }
    if (c == '<') {
      const size_t end = s_.find('>', *at);
      if (end == std::string_view::npos) return false;
      *at = end + 1;
      return true;
    }
    if (c == '[') {
      ++*at;
      for (;;) {
        SkipWhite(at);
        if (*at >= s_.size()) return false;
        if (s_[*at] == ']') {
          ++*at;
          return true;
        }
        if (!SkipValue(at, depth + 1)) return false;
      }
    }
    if (c == '/') {
      ++*at;
      Word(at);
      return true;
    }
    if (IsDelimiter(c)) return false;
    const std::string_view word = Word(at);
    if (word.find_first_not_of("0123456789") == std::string_view::npos) {
      // A reference: two whole numbers and R.
      size_t next = *at;
      int64_t generation = 0;
      if (Number(&next, &generation) && Keyword(&next, "R")) *at = next;
    }
    return true;
  }

  // The dictionary that begins at *at, which moves past it.
  bool Dictionary(size_t* at, Entries* entries, int depth = 0) const {
    SkipWhite(at);
    if (s_.substr(*at, 2) != "<<") return false;
    *at += 2;
    for (;;) {
      SkipWhite(at);
      if (*at >= s_.size()) return false;
      if (s_.substr(*at, 2) == ">>") {
        *at += 2;
        return true;
      }
      if (s_[*at] != '/') return false;
      const size_t keyStart = (*at)++;
      Word(at);
      const std::string key(s_.substr(keyStart, *at - keyStart));
      SkipWhite(at);
      const size_t valueStart = *at;
      if (!SkipValue(at, depth)) return false;
      entries->emplace_back(key, std::string(s_.substr(valueStart, *at - valueStart)));
    }
  }

 private:
  bool SkipLiteralString(size_t* at) const {
    int open = 0;
    for (; *at < s_.size(); ++*at) {
      const char c = s_[*at];
      if (c == '\\') {
        ++*at;
      } else if (c == '(') {
        ++open;
      } else if (c == ')' && --open == 0) {
        ++*at;
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
};

const std::string* Find(const Entries& entries, std::string_view key) {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

bool ParseReference(const std::string* value, Reference* reference) {
  if (value == nullptr) return false;
  const Syntax syntax(*value);
  size_t at = 0;
  return syntax.Number(&at, &reference->number) && syntax.Number(&at, &reference->generation) &&
         syntax.Keyword(&at, "R");
}

// Where each object in use starts, from the newest cross-reference table
// back along /Prev, and the newest trailer.
struct CrossReference {
  std::map<int64_t, std::pair<size_t, int64_t>> objects;  // number -> offset, generation
  Entries trailer;
};

bool ReadCrossReference(std::string_view pdf, size_t at, CrossReference* xref, std::string* why) {
  const Syntax syntax(pdf);
  for (int sections = 0; sections < kMaxSections; ++sections) {
    if (at >= pdf.size() || !syntax.Keyword(&at, "xref")) {
      *why = "no cross-reference table (a stream, or a damaged file)";
      return false;
    }
    for (;;) {
      size_t probe = at;
      if (syntax.Keyword(&probe, "trailer")) {
        at = probe;
        break;
      }
      int64_t first = 0, count = 0;
      if (!syntax.Number(&at, &first) || !syntax.Number(&at, &count) || count > static_cast<int64_t>(pdf.size() / 18)) {
        *why = "an unreadable cross-reference table";
        return false;
      }
      for (int64_t i = 0; i < count; ++i) {
        int64_t offset = 0, generation = 0;
        if (!syntax.Number(&at, &offset) || !syntax.Number(&at, &generation)) {
          *why = "an unreadable cross-reference entry";
          return false;
        }
        syntax.SkipWhite(&at);
        const std::string_view type = syntax.Word(&at);
        if (type != "n" && type != "f") {
          *why = "an unreadable cross-reference entry";
          return false;
        }
        // A newer section's entry stands.
        if (type == "n" && xref->objects.count(first + i) == 0)
          xref->objects[first + i] = {static_cast<size_t>(offset), generation};
      }
    }
    Entries trailer;
    if (!syntax.Dictionary(&at, &trailer)) {
      *why = "an unreadable trailer";
      return false;
    }
    if (xref->trailer.empty()) xref->trailer = trailer;
    int64_t previous = 0;
    const std::string* prev = Find(trailer, "/Prev");
    if (prev == nullptr) return true;
    size_t p = 0;
    if (!Syntax(*prev).Number(&p, &previous)) {
      *why = "an unreadable /Prev";
      return false;
    }
    at = static_cast<size_t>(previous);
  }
  *why = "too many cross-reference sections";
  return false;
}

// The dictionary of the object the reference names.
bool ReadObjectDictionary(std::string_view pdf, const CrossReference& xref, const Reference& reference,
                          Entries* entries) {
  const auto found = xref.objects.find(reference.number);
  if (found == xref.objects.end() || found->second.second != reference.generation) return false;
  const Syntax syntax(pdf);
  size_t at = found->second.first;
  int64_t number = 0, generation = 0;
  return at < pdf.size() && syntax.Number(&at, &number) && number == reference.number &&
         syntax.Number(&at, &generation) && generation == reference.generation && syntax.Keyword(&at, "obj") &&
         syntax.Dictionary(&at, entries);
}

// The entries with `key` set to `value`, in its place when it was there,
// else at the front.
void Set(Entries* entries, const std::string& key, const std::string& value) {
  for (auto& [k, v] : *entries) {
    if (k != key) continue;
    v = value;
    return;
  }
  entries->insert(entries->begin(), {key, value});
}

std::string Written(const Entries& entries) {
  std::string out = "<<";
  for (const auto& [k, v] : entries) out += k + " " + v + "\n";
  return out + ">>";
}

// A text string of UTF-16BE with its byte-order mark, in hexadecimal.
std::string TextString(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) zf::AppendUtf16(units, zf::NextCodePoint(utf8, &i));
  std::string out = "<FEFF";
  for (const char16_t u : units)
    for (const int shift : {12, 8, 4, 0}) out += kHex[(u >> shift) & 0xF];
  return out + ">";
}

std::string Padded(uint64_t value, size_t width) {
  std::string digits = std::to_string(value);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

bool AddTitle(std::string_view pdf, std::string_view title, std::string* out, std::string* why) {
  const size_t tail = pdf.size() > 1024 ? pdf.size() - 1024 : 0;
  const size_t startxref = pdf.rfind("startxref");
  int64_t xrefAt = 0;
  size_t at = startxref == std::string_view::npos ? 0 : startxref + 9;
  if (startxref == std::string_view::npos || startxref < tail || !Syntax(pdf).Number(&at, &xrefAt)) {
    *why = "no startxref at its end";
    return false;
  }
  CrossReference xref;
  if (!ReadCrossReference(pdf, static_cast<size_t>(xrefAt), &xref, why)) return false;
  if (Find(xref.trailer, "/Encrypt") != nullptr) {
    *why = "it is encrypted";
    return false;
  }
  int64_t size = 0;
  size_t p = 0;
  const std::string* sizeValue = Find(xref.trailer, "/Size");
  Reference root, info;
  Entries catalog, information;
  if (sizeValue == nullptr || !Syntax(*sizeValue).Number(&p, &size) ||
      !ParseReference(Find(xref.trailer, "/Root"), &root) || !ReadObjectDictionary(pdf, xref, root, &catalog)) {
    *why = "an unreadable trailer or catalog";
    return false;
  }
  if (const std::string* value = Find(xref.trailer, "/Info"); value != nullptr) {
    if (!ParseReference(value, &info) || !ReadObjectDictionary(pdf, xref, info, &information)) {
      *why = "an unreadable document information dictionary";
      return false;
    }
  } else {
    info.number = size++;
  }
  Set(&information, "/Title", TextString(title));
  // The viewer shows the title in its title bar, not the file's name.
  bool catalogChanged = false;
  const std::string* preferences = Find(catalog, "/ViewerPreferences");
  if (preferences == nullptr) {
    Set(&catalog, "/ViewerPreferences", "<</DisplayDocTitle true>>");
    catalogChanged = true;
  } else if (preferences->compare(0, 2, "<<") == 0) {
    Entries entries;
    size_t q = 0;
    if (Syntax(*preferences).Dictionary(&q, &entries)) {
      Set(&entries, "/DisplayDocTitle", "true");
      Set(&catalog, "/ViewerPreferences", Written(entries));
      catalogChanged = true;
    }
  }

  *out = std::string(pdf);
  if (out->back() != '\n' && out->back() != '\r') *out += '\n';
  std::map<int64_t, std::pair<size_t, int64_t>> written;  // number -> offset, generation
  const auto write = [&](const Reference& reference, const Entries& entries) {
    written[reference.number] = {out->size(), reference.generation};
    *out += std::to_string(reference.number) + " " + std::to_string(reference.generation) + " obj\n" +
            Written(entries) + "\nendobj\n";
  };
  write(info, information);
  if (catalogChanged) write(root, catalog);
  const size_t newXref = out->size();
  *out += "xref\n";
  for (const auto& [number, place] : written)
    *out += std::to_string(number) + " 1\n" + Padded(place.first, 10) + " " + Padded(place.second, 5) + " n \n";
  Entries trailer = {{"/Size", std::to_string(size)},
                     {"/Root", *Find(xref.trailer, "/Root")},
                     {"/Info", std::to_string(info.number) + " " + std::to_string(info.generation) + " R"},
                     {"/Prev", std::to_string(xrefAt)}};
  if (const std::string* id = Find(xref.trailer, "/ID")) trailer.emplace_back("/ID", *id);
  *out += "trailer\n" + Written(trailer) + "\nstartxref\n" + std::to_string(newXref) + "\n%%EOF\n";
  return true;
}

}  // namespace

std::string PdfWithTitle(std::string_view pdf, std::string_view title) {
  if (title.empty() || pdf.empty()) return std::string(pdf);
  std::string out, why;
  if (AddTitle(pdf, title, &out, &why)) return out;
  ZF_LOGP(zf::kWarn, kProc, "The PDF keeps no title: " + why + ".");
  return std::string(pdf);
}

}  // namespace zc
