// Helpers for the PDF reader's tests: documents over memory, captured log
// lines and a small writer of PDF files.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/log.h"
#include "zovabill/document.h"
#include "zovabill/records.h"
#include "zovabill/source.h"

namespace zf::sdk::test {

// Collects the log lines written while it lives (at the given level).
class LogCapture {
 public:
  explicit LogCapture(int64_t level = kVerb) {
    Logger& l = ProcessLogger();
    saved_ = l.level;
    Logger_SetCallback(&l, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
    l.level = level;
  }
  ~LogCapture() {
    Logger& l = ProcessLogger();
    l.level = saved_;
    Logger_SetCallback(&l, nullptr);
  }
  // True when a line holds the text, written with the common prefix of the
  // procedure, its source file and line.
  bool has(const std::string& text) const {
    static const std::regex prefix(R"(\(\w+\.(cc|h):\d+\): )");
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      const size_t at = l.find(text);
      if (at != std::string::npos && std::regex_search(l.substr(0, at), prefix)) return true;
    }
    return false;
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  int64_t saved_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A parser reading memory streams (the handle is a ZPPMemStream).
struct MemParser {
  MemParser() {
    zpp_initMemIO(&table);
    parser.io = &table;
    ready = ZPPInit(&parser);
  }
  ~MemParser() { ZPPFree(&parser); }
  ZPPIOMethods table;
  ZPPParser parser;
  int ready = -1;
};

// A document over bytes in memory: either opened (parsed) or only set up for
// the byte and object readers.
class MemDoc {
 public:
  explicit MemDoc(std::string bytes) : bytes_(std::move(bytes)) {
    if (bytes_.empty()) bytes_.push_back('\0');  // a memory stream is never empty
    mem_ = zpp_newMemStream(reinterpret_cast<unsigned char*>(&bytes_[0]), static_cast<int64_t>(bytes_.size()));
  }
  ~MemDoc() {
    ZPPFreeDoc(&doc);
    zpp_freeMemStream(mem_);
  }
  // Full open (ZPPInitDoc); returns its code.
  int open() { return ZPPInitDoc(&doc, &parser_.parser, handle()); }
  // Only what the readers need, with the position at offset.
  void prime(int64_t offset = 0) {
    doc = ZPPDoc{};
    doc.parser = &parser_.parser;
    doc.reader.input.io = &parser_.table;
    doc.reader.input.handle = handle();
    doc.reader.input.size = static_cast<int64_t>(bytes_.size());
    doc.reader.current = &doc.reader.input;
    doc.reader.buffer.reset(new unsigned char[kZppBufferSize]);
    doc.ready = 1;
    doc.facts.sigFlags = -1;
    memIO_seek(handle(), offset);
  }
  int64_t handle() const { return reinterpret_cast<intptr_t>(mem_); }
  int64_t pos() { return memIO_tell(handle()); }
  ZPPDoc doc;

 private:
  std::string bytes_;
  ZPPMemStream* mem_ = nullptr;
  MemParser parser_;
};

inline std::string Deflate(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(n);
  return out;
}

inline std::string BigEndian(uint64_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// PNG "Up" rows as a writer with /Predictor 12 stores them.
inline std::string PngUp(const std::string& data, size_t columns) {
  std::string out, prev(columns, '\0');
  for (size_t at = 0; at < data.size(); at += columns) {
    std::string row = data.substr(at, columns);
    row.resize(columns, '\0');
    out.push_back(2);
    for (size_t i = 0; i < columns; ++i) out.push_back(static_cast<char>(row[i] - prev[i]));
    prev = row;
  }
  return out;
}

// Writes PDF files section by section; offsets are remembered per object.
class PdfWriter {
 public:
  PdfWriter() { out_ = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"; }
  explicit PdfWriter(std::string start) : out_(std::move(start)) {}

  // "N G obj\n" body "\nendobj\n"; returns its offset.
  int64_t object(int num, const std::string& body, int gen = 0) {
    const int64_t at = static_cast<int64_t>(out_.size());
    offsets_[num] = at;
    gens_[num] = gen;
    out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
    return at;
  }
  // A stream object with the dictionary entries given and the body.
  int64_t stream(int num, const std::string& dictEntries, const std::string& body) {
    return object(
        num, "<< " + dictEntries + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
  }
  // An object stream holding the objects (number, body); returns its offset.
  int64_t objectStream(int num, const std::vector<std::pair<int, std::string>>& objects, bool compress = true) {
    std::string header, bodies;
    for (const auto& [n, body] : objects) {
      header += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
      bodies += body + "\n";
    }
    header += "\n";
    const std::string data = header + bodies;
    const std::string entries = "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                                std::to_string(header.size()) + (compress ? " /Filter /FlateDecode" : "");
    return stream(num, entries, compress ? Deflate(data) : data);
  }
  void raw(const std::string& bytes) { out_ += bytes; }
  int64_t size() const { return static_cast<int64_t>(out_.size()); }
  int64_t offset(int num) const { return offsets_.at(num); }

  // A classic section listing the objects (all written so far when empty),
  // one subsection per run of numbers, object 0 free; returns its offset.
  int64_t classic(const std::string& trailerEntries, std::vector<int> nums = {}, bool withZero = true) {
    if (nums.empty())
      for (const auto& [n, off] : offsets_) nums.push_back(n);
    const int64_t at = size();
    out_ += "xref\n";
    if (withZero) out_ += "0 1\n0000000000 65535 f \n";
    for (size_t i = 0; i < nums.size();) {
      size_t j = i;
      while (j + 1 < nums.size() && nums[j + 1] == nums[j] + 1) ++j;
      out_ += std::to_string(nums[i]) + " " + std::to_string(j - i + 1) + "\n";
      for (size_t k = i; k <= j; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(offsets_.at(nums[k])),
                      gens_.at(nums[k]));
        out_ += line;
      }
      i = j + 1;
    }
    out_ += "trailer\n<< " + trailerEntries + " >>\n";
    return at;
  }
  struct Row {
    int num;
    int type;
    uint64_t f2, f3;
  };
  // A cross-reference stream object numbered num holding the rows, written
  // with the widths given, Flate and optionally PNG Up rows; returns its
  // offset. The entries go into its dictionary besides /Type, /W, /Index,
  // /Length and the filter.
  int64_t xrefStream(int num, std::vector<Row> rows, const std::string& entries, int w1 = 1, int w2 = 4, int w3 = 2,
                     bool compress = true, int predictorColumns = 0, bool withIndex = true) {
    const int64_t at = size();
    offsets_[num] = at;
    gens_[num] = 0;
    rows.push_back({num, 1, static_cast<uint64_t>(at), 0});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.num < b.num; });
    std::string data, index;
    for (size_t i = 0; i < rows.size();) {
      size_t j = i;
      while (j + 1 < rows.size() && rows[j + 1].num == rows[j].num + 1) ++j;
      index += std::to_string(rows[i].num) + " " + std::to_string(j - i + 1) + " ";
      i = j + 1;
    }
    for (const Row& r : rows) data += BigEndian(r.type, w1) + BigEndian(r.f2, w2) + BigEndian(r.f3, w3);
    std::string dict = "/Type /XRef /W [" + std::to_string(w1) + " " + std::to_string(w2) + " " + std::to_string(w3) +
                       "]" + (withIndex ? " /Index [" + index + "]" : "") + " " + entries;
    if (predictorColumns > 0) {
      data = PngUp(data, static_cast<size_t>(predictorColumns));
      dict += " /DecodeParms << /Columns " + std::to_string(predictorColumns) + " /Predictor 12 >>";
    }
    if (compress) {
      data = Deflate(data);
      dict += " /Filter /FlateDecode";
    }
    out_ += std::to_string(num) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
            data + "\nendstream\nendobj\n";
    return at;
  }
  // Rows for every object written so far (type 1), except those listed.
  std::vector<Row> rowsInFile(const std::vector<int>& except = {}) const {
    std::vector<Row> rows;
    for (const auto& [n, off] : offsets_)
      if (std::find(except.begin(), except.end(), n) == except.end())
        rows.push_back({n, 1, static_cast<uint64_t>(off), static_cast<uint64_t>(gens_.at(n))});
    return rows;
  }
  void tail(int64_t startxref) { out_ += "startxref\n" + std::to_string(startxref) + "\n%%EOF\n"; }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  std::map<int, int64_t> offsets_;
  std::map<int, int> gens_;
};

}  // namespace zf::sdk::test
