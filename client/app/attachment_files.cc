#include "app/attachment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/files.h"
#include "common/utf.h"

namespace zc {
namespace {

bool IsDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The number when "digits TAB" starts at `from` (0 when not); *tab gets
// the TAB's position. Only the digits are read, so many "|" cost little.
int64_t LeadingNumber(const std::string& s, size_t from, size_t to, size_t* tab = nullptr) {
  int64_t n = 0;
  size_t i = from;
  while (i < to && i - from < 18 && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
  if (i == from || i >= to || s[i] != '\t') return 0;
  if (tab != nullptr) *tab = i;
  return n;
}

// Where the fields of one entry list[from, to) lie: "number TAB name TAB
// flags TAB size", the name possibly holding TABs and "|". Nothing is copied
// here: many candidate ends cost no more than the list's length.
struct EntryFields {
  int64_t number = 0;
  size_t nameStart = 0, flagsTab = 0, sizeTab = 0, end = 0;
};

bool FindEntry(const std::string& s, size_t from, size_t to, EntryFields* f) {
  size_t tab = 0;
  const int64_t n = LeadingNumber(s, from, to, &tab);
  if (n < 1) return false;
  const size_t nameStart = tab + 1;
  const size_t sizeTab = s.rfind('\t', to - 1);
  if (sizeTab == std::string::npos || sizeTab < nameStart) return false;
  const size_t flagsTab = s.rfind('\t', sizeTab - 1);
  if (flagsTab == std::string::npos || flagsTab < nameStart) return false;
  if (sizeTab + 1 < to && !IsDigits(s, sizeTab + 1, to)) return false;
  *f = {n, nameStart, flagsTab, sizeTab, to};
  return true;
}

FileListEntry MakeEntry(const std::string& s, const EntryFields& f) {
  FileListEntry e;
  e.number = f.number;
  e.name = s.substr(f.nameStart, f.flagsTab - f.nameStart);
  e.flags = s.substr(f.flagsTab + 1, f.sizeTab - f.flagsTab - 1);
  e.size = s.substr(f.sizeTab + 1, f.end - f.sizeTab - 1);
  return e;
}

// Cuts to at most `max` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

bool Taken(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

struct Range {
  char32_t first, last;
};

bool InRanges(char32_t c, const Range* ranges, size_t count) {
  for (size_t k = 0; k < count; ++k)
    if (c >= ranges[k].first && c <= ranges[k].last) return true;
  return false;
}

// Characters that make a name read as another: the bidirectional controls
// and the line breaks.
bool IsMisleadingInName(char32_t c) {
  static constexpr Range kRanges[] = {
      {0x0A, 0x0D},     {0x85, 0x85},     {0x061C, 0x061C}, {0x200E, 0x200F},
      {0x2028, 0x2029}, {0x202A, 0x202E}, {0x2066, 0x2069},
  };
  return InRanges(c, kRanges, std::size(kRanges));
}

}  // namespace

bool IsUnusableInFileName(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsMisleadingInName(c); }

bool IsBlankOrInvisible(char32_t c) {
  // White_Space, Cc and Cf of Unicode 15.1.
  static constexpr Range kRanges[] = {
      {0x0000, 0x0020},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  return InRanges(c, kRanges, std::size(kRanges));
}

std::string ReplaceCharacters(std::string_view text, bool (*which)(char32_t), std::string_view by) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = zf::NextCodePoint(text, &i);
    if (which(c))
      out.append(by);
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

bool HoldsCharacter(std::string_view text, bool (*which)(char32_t)) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = zf::NextCodePoint(text, &i);
    if (which(c)) return true;
  }
  return false;
}

std::string_view WithoutTrailingCharacters(std::string_view text, bool (*which)(char32_t)) {
  size_t end = 0;
  for (size_t i = 0; i < text.size();)
    if (!which(zf::NextCodePoint(text, &i))) end = i;
  return text.substr(0, end);
}

std::string ShownAttachmentName(std::string_view name) { return ReplaceCharacters(name, IsMisleadingInName, "\uFFFD"); }

std::vector<FileListEntry> SplitFileList(const std::string& list) {
  std::vector<FileListEntry> out;
  size_t start = 0;
  int64_t last = 0;
  while (start < list.size()) {
    EntryFields entry;
    size_t end = std::string::npos;
    for (size_t bar = list.find('|', start); bar != std::string::npos; bar = list.find('|', bar + 1)) {
      const int64_t next = LeadingNumber(list, bar + 1, list.size());
      if (next > last && FindEntry(list, start, bar, &entry) && next > entry.number && entry.number > last) {
        end = bar;
        break;
      }
    }
    if (end == std::string::npos) {
      if (FindEntry(list, start, list.size(), &entry) && entry.number > last) out.push_back(MakeEntry(list, entry));
      break;
    }
    out.push_back(MakeEntry(list, entry));
    last = entry.number;
    start = end + 1;
  }
  return out;
}

size_t FileNameLimit(const std::string& folder) {
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

FileNameRule ExtractionNameRule(size_t limit) { return {limit, 32, false, false}; }

std::optional<std::string> SafeFileName(std::string_view name, const FileNameRule& rule) {
  if (rule.baseName) {
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  if (rule.validUtf8 && !zf::IsValidUtf8(name)) return std::nullopt;
  if (HoldsCharacter(name, IsUnusableInFileName)) return std::nullopt;
  if (name.size() <= rule.limit) return std::string(name);
  const size_t dot = name.rfind('.');
  // An extension kept whole must leave room for some of the name.
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= rule.keptExtension &&
      name.size() - dot < rule.limit)
    return CutUtf8(name.substr(0, dot), rule.limit - (name.size() - dot)) + std::string(name.substr(dot));
  return CutUtf8(name, rule.limit);
}

std::string AttachmentFileName(const FileListEntry& entry, const FileNameRule& rule) {
  return SafeFileName(entry.name, rule).value_or("attachment_" + std::to_string(entry.number));
}

std::string NumberedName(const std::string& name, int64_t i, size_t limit) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string suffix =
      "_" + std::to_string(i) + "." + (dot == std::string::npos ? std::string() : name.substr(dot + 1));
  if (suffix.size() >= limit) return CutUtf8(stem + suffix, limit);
  return CutUtf8(stem, limit - suffix.size()) + suffix;
}

bool FreeAttachmentPath(const std::string& folder, const std::string& name, size_t limit, std::string* path) {
  if (!Taken(folder + name)) {
    *path = folder + name;
    return true;
  }
  for (int64_t i = 1; i <= 999; ++i) {
    const std::string candidate = folder + NumberedName(name, i, limit);
    if (!Taken(candidate)) {
      *path = candidate;
      return true;
    }
  }
  return false;
}

bool MoveFileTo(const std::string& source, const std::string& target, std::string* why) {
  if (std::rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) {
    *why = std::strerror(errno);
    return false;
  }
  // Another file system: a complete copy beside the target replaces it.
  const int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    *why = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const size_t slash = target.rfind('/');
  std::string tmpl = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".zovafy-XXXXXX";
  const int out = fstat(in, &st) == 0 && S_ISREG(st.st_mode) ? mkostemp(tmpl.data(), O_CLOEXEC) : -1;
  if (out < 0) {
    *why = std::string("cannot create a file beside the target: ") + std::strerror(errno);
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!zf::WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (!ok) *why = std::string("copy failed: ") + std::strerror(errno);
  ok = ok && fchmod(out, st.st_mode & 0777) == 0 && fsync(out) == 0;
  close(in);
  if (close(out) != 0) ok = false;
  if (ok && std::rename(tmpl.c_str(), target.c_str()) != 0) {
    *why = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    if (why->empty()) *why = std::strerror(errno);
    unlink(tmpl.c_str());
    return false;
  }
  unlink(source.c_str());
  return true;
}

}  // namespace zc
