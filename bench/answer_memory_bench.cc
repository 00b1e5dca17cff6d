// Memory that a provider answer takes, as peak resident memory above what
// the process held before the answer existed, in multiples of the answer's
// size.
//
//   answer_memory_bench parse PARSER SHAPE MIB
//       Builds an answer of MIB MiB and parses it: PARSER "answer"
//       (JSONParseAnswer, what the SDK uses for answers), "plain" (JSONParse)
//       or "nlohmann" (nlohmann's own parser, the baseline). SHAPE "text":
//       one long member, as a configuration with its logo; "values": an
//       array of single digits, the most nodes per byte.
//   answer_memory_bench fetch URL CA_FILE
//       The whole way of a configuration answer through the transport and
//       the SDK: zfGetConfiguration without e-mail address at URL (the test
//       provider, its answer made large by a fault), the result included;
//       a first fetch at URL/v411 pays the fixed costs before the measure.
// Prints: the answer's size in MiB, the peak increase in MiB, their ratio
// and the outcome.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/json.h"
#include "common/transport.h"
#include "protocol/lookup.h"
#include "state/sdk_error.h"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string name;
  long value = 0;
  while (in >> name) {
    if (name == std::string(field) + ":") {
      in >> value;
      return value;
    }
    std::getline(in, name);
  }
  return -1;
}

// Starts the peak anew at the current resident size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void Report(const char* what, size_t answerBytes, long baseKiB, bool ok) {
  const double mib = static_cast<double>(answerBytes) / (1 << 20);
  const double peakMib = static_cast<double>(StatusKiB("VmHWM") - baseKiB) / 1024;
  std::printf("%-24s %8.1f %10.1f %6.2f %s\n", what, mib, peakMib, peakMib / mib, ok ? "ok" : "refused");
}

// Made in place at its final size, so that only one copy ever exists.
std::string Answer(const std::string& shape, size_t bytes) {
  std::string text;
  text.reserve(bytes);
  if (shape == "values") {
    text = "[1";
    while (text.size() + 3 <= bytes) text += ",1";
    text += "]";
    return text;
  }
  text = R"({"status":"OK","providerLogo":")";
  text.append(bytes - text.size() - 2, 'A');
  text += "\"}";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "parse" && argc == 5) {
    const std::string parser = argv[2];
    const size_t bytes = static_cast<size_t>(std::atol(argv[4])) << 20;
    ResetPeak();
    const long base = StatusKiB("VmRSS");
    bool ok = false;
    {
      const std::string text = Answer(argv[3], bytes);
      if (parser == "nlohmann") {
        const zf::Json doc = zf::Json::parse(text, nullptr, false);
        ok = !doc.is_discarded();
      } else {
        zf::JsonDocPtr doc(parser == "answer" ? zf::JSONParseAnswer(text) : zf::JSONParse(text));
        ok = doc != nullptr;
      }
    }
    Report((parser + " " + argv[3]).c_str(), bytes, base, ok);
    return 0;
  }
  if (mode == "fetch" && argc == 4) {
    zf::CURL_SetCACertFile(argv[3]);
    // What any fetch needs once (libraries, the TLS set-up, the session's
    // keys) is paid before the measure, with a small answer of another
    // profile of the same provider.
    try {
      (void)zf::sdk::zfGetConfiguration("", "", std::string(argv[2]) + "/v411", "", "", "");
    } catch (const zf::sdk::SdkError&) {
    }
    ResetPeak();
    const long base = StatusKiB("VmRSS");
    std::string result;
    bool ok = true;
    try {
      result = zf::sdk::zfGetConfiguration("", "", argv[2], "", "", "");
    } catch (const zf::sdk::SdkError& e) {
      std::fprintf(stderr, "code %lld\n", static_cast<long long>(e.code));
      ok = false;
    }
    Report("fetch configuration", result.size(), base, ok);
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s parse answer|plain|nlohmann text|values MIB | fetch URL CA_FILE\n", argv[0]);
  return 2;
}
