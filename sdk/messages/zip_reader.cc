#include "messages/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

namespace zf::sdk {
namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

la_ssize_t ReadBlock(archive* a, void* client, const void** buffer) {
  auto* in = static_cast<PartStream*>(client);
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!in->Next(&data, &size)) {
    archive_set_error(a, EIO, "%s", in->why().c_str());
    return -1;
  }
  *buffer = data;
  return static_cast<la_ssize_t>(size);
}

std::string ArchiveError(archive* a, const char* what) {
  const char* e = archive_error_string(a);
  return std::string(what) + (e != nullptr ? std::string(": ") + e : std::string());
}

}  // namespace

int64_t UnzipFirstEntry(PartStream& in, PartSink& out, int64_t maxBytes, std::string* why) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) {
    *why = "no memory for the unpacker";
    return 0;
  }
  // Zip only: a part that is some other kind of archive is not what was sent.
  if (archive_read_support_format_zip(a.get()) != ARCHIVE_OK ||
      archive_read_open(a.get(), &in, nullptr, &ReadBlock, nullptr) != ARCHIVE_OK) {
    *why = ArchiveError(a.get(), "cannot open the zip archive");
    return 0;
  }
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(a.get(), &entry);
  if (rc == ARCHIVE_EOF) {
    *why = "the zip archive holds no member";
    return 0;
  }
  // A warning about the member's name (one that cannot be shown in the
  // process locale) does not matter: the name is never used.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    *why = ArchiveError(a.get(), "cannot read the first member");
    return 0;
  }
  if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
      archive_entry_symlink(entry) != nullptr) {
    *why = "the first member is not a regular file";
    return 0;
  }
  int64_t total = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a.get(), &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      *why = ArchiveError(a.get(), "cannot unpack the member");
      return 0;
    }
    // Sparse holes are not part of a zip member; a block elsewhere than at
    // the end means the data is not the plain stream we expect.
    if (offset != total) {
      *why = "the member's data is not contiguous";
      return 0;
    }
    if (static_cast<int64_t>(size) > maxBytes - total) {
      *why = "the member is larger than the declared size of " + std::to_string(maxBytes) + " bytes";
      return 0;
    }
    if (size > 0 && !out.Write(static_cast<const unsigned char*>(block), size, why)) return 0;
    total += static_cast<int64_t>(size);
  }
  if (total == 0) {
    *why = "the member holds no byte";
    return 0;
  }
  return 1;
}

}  // namespace zf::sdk
