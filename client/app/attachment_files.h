// Writing the attachments of an opened message into a folder: the SDK's
// attachment list read into entries, the sender's file names made into safe
// names inside the folder (and into names as shown), a free name for each,
// and moving a finished file into place, also across file systems.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

struct FileListEntry {
  int64_t number = 0;  // the attachment's number for zovafyParseExtractFile
  std::string name;    // the sender's file name, as sent
  std::string flags;
  std::string size;
};

// The attachment list of zovafyParseFileList: entries joined by "|", each
// "number TAB name TAB flags TAB size". The number and the two last fields
// sit at known places, so a "|" or TAB inside a name stays in the name; an
// entry boundary is a "|" after a complete entry that is followed by a
// higher number and a TAB. Text that makes no entry is left out.
std::vector<FileListEntry> SplitFileList(const std::string& list);

// The longest file name the folder's file system takes (255 when unknown).
size_t FileNameLimit(const std::string& folder);

// What no written name holds: every control character (C0, DEL, C1), the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and the line breaks U+2028 and U+2029.
bool IsUnusableInFileName(char32_t c);
// What a desktop does not see at the end of a name: Unicode's White_Space,
// controls (Cc) and invisible format characters (Cf).
bool IsBlankOrInvisible(char32_t c);
// The UTF-8 text with every character for which `which` holds replaced by
// `by` (an invalid byte is no such character).
std::string ReplaceCharacters(std::string_view text, bool (*which)(char32_t), std::string_view by);
// True when a character of the UTF-8 text is one for which `which` holds.
bool HoldsCharacter(std::string_view text, bool (*which)(char32_t));
// The UTF-8 text without the characters for which `which` holds at its end.
std::string_view WithoutTrailingCharacters(std::string_view text, bool (*which)(char32_t));
// The sender's name as the user sees it in lists and pages: each
// bidirectional control and line break (LF, VT, FF, CR, U+0085, U+2028,
// U+2029) becomes U+FFFD, so a name shows what it is, on one line.
std::string ShownAttachmentName(std::string_view name);

// How a name from outside becomes a file name: the rule is SafeFileName's;
// these are the points in which its callers differ. The defaults are the
// reader's and the payment window's.
struct FileNameRule {
  size_t limit = 255;         // the longest name in bytes
  size_t keptExtension = 16;  // the longest extension (with its dot) a cut keeps
  bool baseName = true;       // the part after the last "/" or "\" is the name; else a "/" refuses it
  bool validUtf8 = true;      // invalid UTF-8 refuses the name
};
// The command-line extraction's rule: the name as sent (a "/" refuses it, any
// bytes pass), cut to the folder's limit keeping extensions of up to 32 bytes.
FileNameRule ExtractionNameRule(size_t limit);

// A name from outside (an attachment's, a part's, a subject's) as a file
// name that stays inside the folder it is joined to; nothing when it is
// refused: "", ".", "..", and names holding "/", control characters,
// bidirectional controls or line breaks. A longer name is cut to the
// rule's limit at a character boundary, keeping a short extension.
std::optional<std::string> SafeFileName(std::string_view name, const FileNameRule& rule = {});

// The name an attachment is written under: its safe name, or "attachment_"
// + its number when the name is refused.
std::string AttachmentFileName(const FileListEntry& entry, const FileNameRule& rule = {});

// `name` with "_" + i before its extension ("README" gives "README_<i>."),
// the stem cut so that the whole stays within `limit` bytes.
std::string NumberedName(const std::string& name, int64_t i, size_t limit);

// folder + name when nothing of that name exists (a symbolic link, even a
// dangling one, counts), else the first free numbered name, i = 1 ... 999.
// False when all are taken. `folder` ends with "/".
bool FreeAttachmentPath(const std::string& folder, const std::string& name, size_t limit, std::string* path);

// Moves the file to `target`, replacing what is there (a symbolic link is
// replaced, never followed). Across file systems the content is copied to a
// new file beside the target, which then replaces it, and the source is
// deleted. False with the reason on failure; the target is then unchanged
// and the source stays for the caller to remove.
bool MoveFileTo(const std::string& source, const std::string& target, std::string* why);

}  // namespace zc
