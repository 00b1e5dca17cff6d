// E-invoice operations: a plain PDF made an e-invoice PDF and registered
// with the provider, e-invoice messages composed from PDFs, and e-invoice
// PDFs validated against the provider that registered them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace zf::sdk {

struct OpObj;
struct SessionObj;

// "<folder>/<name>_zovabill.<ext>" for "<folder>/<name>.<ext>".
std::string getZovabillFilename(const std::string& path);
std::string zovabillStatusText(int64_t status);

// Converts the one PDF named by fileJson into outputPath and registers it
// (protocol "B"). The op handle; throws SdkError on failure and then leaves
// no output file.
OpObj* createZovabillPDF(SessionObj& session, const Json* fileJson, const std::string& outputPath,
                         const std::string& recipient, const std::string& subject);

// The e-invoice compose: every PDF not yet an e-invoice is converted into a
// private working folder and registered, then the message is composed.
// Throws SdkError for a refused request, a failed conversion or a failed
// compose.
OpObj* zfComposeZovabill(SessionObj& session, const std::string& containerPath, const std::string& fileListJSON,
                         const std::string& body, const std::string& recipients, const std::string& subject,
                         const std::string& senderName, const std::string& senderAddress, int64_t days);

// How the provider's check of a document ended: its code (0 for a valid
// document) and, when a step of it threw, that step's text. The export sets
// both as the last error.
struct ValidationOutcome {
  int64_t code = 0;
  std::optional<std::string> text;
};

struct ZovabillValidation {
  std::string report;  // JSON
  ValidationOutcome outcome;
};

// The validation report and the outcome of the provider's check; throws
// SdkError when the PDF cannot be read far enough. The caller's session is
// only read: the provider answer is checked in a session of its own.
ZovabillValidation zfValidateZovabillPDF(const SessionObj& session, const std::string& pdfPath,
                                         const std::string& providerURL);

}  // namespace zf::sdk
