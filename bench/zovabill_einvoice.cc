// Makes an e-invoice PDF or reads the digest of one, in the order the SDK's
// e-invoice operations use the document layer.
//   zovabill_einvoice create IN.pdf OUT.pdf   prints the data-block digest
//   zovabill_einvoice digest IN.pdf           prints the status and the document digest
// Exit status 0 on success.
#include <cstdio>
#include <string>

#include "einvoice/zovabill.h"

using namespace zf::sdk;

namespace {

int Create(const char* in, const char* out) {
  initFileIOMethods();
  ZBInitData holder;
  ZBDoc doc;
  ZBSetIOMethods(&holder, &SdkFileIOTable);
  SdkFile* input = zpp_openFile(in);
  if (input == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", in);
    return 1;
  }
  int status = 1;
  IdentityInfo sender;
  sender.PublicCertificate = "2|bench";
  PendingOutput output;
  int rc = ZBInit(&holder);
  if (rc == 0) rc = ZBInitDoc(&doc, &holder, zpp_fileHandle(input));
  if (rc == 0 && ZBHasZBD(&doc) != 0) rc = 78;
  if (rc == 0) rc = static_cast<int>(output.create(out, input));
  if (rc == 0) {
    ZBSetSender(&doc, &sender);
    ZBSetProviderURL(&doc, "https://provider.localhost");
    ZBSetRecipient(&doc, "bench@example.org");
    rc = ZBCreateDoc(&doc, output.handle());
  }
  if (rc == 0) rc = static_cast<int>(output.commit());
  if (rc == 0) {
    std::printf("%s\n", ZBGetDigest(&doc).c_str());
    status = 0;
  } else {
    std::fprintf(stderr, "%s: error %d\n", in, rc);
  }
  ZBFreeDoc(&doc);
  ZBFree(&holder);
  zpp_closeFile(input);
  return status;
}

int Digest(const char* in) {
  initFileIOMethods();
  ZBInitData holder;
  ZBDoc doc;
  ZBSetIOMethods(&holder, &SdkFileIOTable);
  SdkFile* input = zpp_openFile(in);
  if (input == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", in);
    return 1;
  }
  int status = 1;
  int rc = ZBInit(&holder);
  if (rc == 0) rc = ZBInitDoc(&doc, &holder, zpp_fileHandle(input));
  if (rc == 0) {
    const int parsed = ZBParseDoc(&doc);
    std::printf("%d %s\n", parsed, ZBGetValue(&doc, "DocumentHashcode").c_str());
    status = parsed == ZBD_VALID ? 0 : 1;
  } else {
    std::fprintf(stderr, "%s: error %d\n", in, rc);
  }
  ZBFreeDoc(&doc);
  ZBFree(&holder);
  zpp_closeFile(input);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "create" && argc == 4) return Create(argv[2], argv[3]);
  if (mode == "digest" && argc == 3) return Digest(argv[2]);
  std::fprintf(stderr, "usage: %s create IN.pdf OUT.pdf | digest IN.pdf\n", argv[0]);
  return 2;
}
