// Runs a fuzz target over files and folders of saved inputs, so a corpus
// (and every crash kept in it) replays as an ordinary test.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Defined by the fuzz target this runner is linked with; each call gets one whole input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// With FUZZ_REPLAY_MUTATIONS=N each input is also run in N altered forms
// (bytes changed, ranges cut out or repeated, the end cut off), chosen by a
// fixed-seed generator so a failure replays the same way.
struct Mutator {
  uint64_t state;
  // Xorshift step with shifts 13, 7 and 17; a zero state would stay zero forever.
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Returns 0 for n == 0, so the mutation steps can pass an empty size without dividing by zero.
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  std::vector<uint8_t> mutate(std::vector<uint8_t> d) {
    static const char kBytes[] = "<>()[]/%0123456789 \n\rRobjendstreamxref";
    const int steps = 1 + static_cast<int>(below(4));
    for (int s = 0; s < steps; ++s) {
      switch (below(5)) {
        case 0:
          if (!d.empty()) d[below(d.size())] = static_cast<uint8_t>(next());
          break;
        case 1:
          // Subtracting one leaves out the string's terminating NUL, so it is never picked.
          if (!d.empty()) d[below(d.size())] = static_cast<uint8_t>(kBytes[below(sizeof kBytes - 1)]);
          break;
        case 2:
          if (!d.empty()) {
            // n is at most the bytes left after at, so the cut stays inside d: size 10 and at 8
            // give n from 0 to 2.
            const size_t at = below(d.size()), n = below(std::min<size_t>(64, d.size() - at) + 1);
            d.erase(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
          }
          break;
        case 3:
          // Repeating stops once the input reaches 1 MiB, which bounds growth over many steps.
          if (!d.empty() && d.size() < (1u << 20)) {
            const size_t at = below(d.size()), n = below(std::min<size_t>(64, d.size() - at) + 1);
            // The piece is copied out before inserting, because inserting into d can invalidate
            // iterators into it.
            std::vector<uint8_t> piece(d.begin() + static_cast<std::ptrdiff_t>(at),
                                       d.begin() + static_cast<std::ptrdiff_t>(at + n));
            d.insert(d.begin() + static_cast<std::ptrdiff_t>(below(d.size() + 1)), piece.begin(), piece.end());
          }
          break;
        // Cuts the end off, keeping 0 to all of the bytes.
        default: d.resize(below(d.size() + 1)); break;
      }
    }
    return d;
  }
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  const char* env = std::getenv("FUZZ_REPLAY_MUTATIONS");
  // Text that is not a number gives 0; a negative count runs no altered forms.
  const long mutations = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
  size_t count = 0;
  if (files.empty()) {
    std::fprintf(stderr, "no inputs given\n");
    return 2;
  }
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    // One unreadable file stops the run with exit code 2 before any later file is replayed.
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 2;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    for (long m = 0; m < mutations; ++m) {
      // The seed mixes the file's position and the form's number, so each form differs yet comes
      // out the same on every run.
      Mutator mutator{0x9E3779B97F4A7C15ULL ^ (static_cast<uint64_t>(count) << 32) ^ static_cast<uint64_t>(m + 1)};
      const std::vector<uint8_t> changed = mutator.mutate(data);
      LLVMFuzzerTestOneInput(changed.data(), changed.size());
    }
    ++count;
  }
  std::printf("replayed %zu inputs, %ld altered forms of each\n", files.size(), mutations);
  return 0;
}
