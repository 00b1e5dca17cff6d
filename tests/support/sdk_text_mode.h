// Fixtures for tests that drive the SDK through dlopen in one of its two text
// modes: UTF-16 (the default) or single-byte UTF-8. T() hands a text over in
// the fixture's mode and keeps it alive until the test ends; R() reads a text
// result. SetUp switches this thread's mode and clears its last error;
// TearDown puts UTF-16 back for the next test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk_loader.h"
#include "text.h"

// Texts in one mode, without the fixture (for helpers outside a test).
class SdkTexts {
 public:
  explicit SdkTexts(bool utf8) : utf8_(utf8) {}
  bool utf8() const { return utf8_; }
  ZfText T(const std::string& text) {
    if (utf8_) {
      keep8_.push_back(std::make_unique<std::string>(text));
      return keep8_.back()->c_str();
    }
    keep16_.push_back(std::make_unique<std::u16string>(U16(text)));
    return keep16_.back()->c_str();
  }
  std::string R(ZfText result) const { return utf8_ ? FromU8(result) : FromU16(result); }

 private:
  bool utf8_;
  std::vector<std::unique_ptr<std::string>> keep8_;
  std::vector<std::unique_ptr<std::u16string>> keep16_;
};

class SdkTextModeTest : public ::testing::Test {
 protected:
  explicit SdkTextModeTest(bool utf8 = false) : texts_(utf8) {}
  void SetUp() override {
    Sdk().zovafySetSingleByteEncoded(utf8() ? 1 : 0);
    Sdk().zovafyLastError();
  }
  void TearDown() override { Sdk().zovafySetSingleByteEncoded(0); }

  bool utf8() const { return texts_.utf8(); }
  ZfText T(const std::string& text) { return texts_.T(text); }
  std::string R(ZfText result) const { return texts_.R(result); }
  // Reading the last error clears it.
  int64_t LastError() { return Sdk().zovafyLastError(); }

 private:
  SdkTexts texts_;
};

// Runs each case in both modes: the parameter is true for UTF-8.
class SdkTextModesTest : public SdkTextModeTest, public ::testing::WithParamInterface<bool> {
 protected:
  SdkTextModesTest() : SdkTextModeTest(GetParam()) {}
};

// Names the instances "Utf16" and "Utf8".
#define INSTANTIATE_TEXT_MODES(fixture)                                        \
  INSTANTIATE_TEST_SUITE_P(TextModes, fixture, ::testing::Values(false, true), \
                           [](const auto& info) { return info.param ? "Utf8" : "Utf16"; })
