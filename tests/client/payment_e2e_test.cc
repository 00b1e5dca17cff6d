// The payment window against the real SDK and the test provider: a payment
// request composed by Erika is opened by Alice with -D -i through the whole
// start-up; the reader hands it to the payment window, which shows the first
// PDF under its name and Erika as the sender, and leaves nothing behind.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "provider_control.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "support/window_test_env.h"
#include "ui/payment/payment_window.h"
#include "ui/reader/reader_window.h"

namespace payment_e2e_test {
namespace {

namespace fs = std::filesystem;
using e2e::Provider;

using ComposeFn = ZfOp (*)(ZfSession, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, ZfText, int64_t);

const std::string kInvoice = "%PDF-1.4\n% the invoice of May\n%%EOF\n";

class PaymentE2e : public zc_test::ClientTestEnv {
 protected:
  static void SetUpTestSuite() {
    // Kept mapped after the run unloads it, as in the reader's test.
    ASSERT_NE(dlopen(zc::kSdkLibraryName, RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
  }
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(e2e::CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    Provider::Get().Reset();
    dir_ = zc_test::PrivateFolders::Get().tmp() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    zc::WindowProcedures w;
    w.openReader = zc::zovafyOpen;
    w.paymentWindow = zc::DisplayZovapay;
    zc::SetWindowProcedures(w);
  }
  void TearDown() override { zc::SetWindowProcedures({}); }

  // A payment request of Erika (an authenticated person) to Alice, composed
  // by the SDK's own entry point for it.
  std::string ComposePayment(const std::vector<std::pair<std::string, std::string>>& files) {
    void* sdk = dlopen(zc::kSdkLibraryName, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(sdk, nullptr);
    auto compose = sdk != nullptr ? reinterpret_cast<ComposeFn>(dlsym(sdk, "zovafyComposeZovapay")) : nullptr;
    EXPECT_NE(compose, nullptr);
    if (sdk != nullptr) dlclose(sdk);
    if (compose == nullptr) return {};
    const std::string data = e2e::KeyFile("provider_data_2.txt");
    const std::u16string url = zc::SdkText(Provider::Get().URL()), d = zc::SdkText(data), u = zc::SdkText("erika"),
                         p = zc::SdkText("erika-secret"), id = zc::SdkText(e2e::KeyPath("user_7.zif"));
    ZfSession s = zc::sdk::zovafyNewSession(url.c_str(), d.c_str(), u.c_str(), p.c_str(), id.c_str());
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return {};
    EXPECT_EQ(zc::sdk::zovafyLogin(s), 1) << zc::sdk::zovafyLastError();
    std::string list = "{";
    for (const auto& [name, bytes] : files) {
      const std::string path = dir_ + "/" + name;
      zf::SaveFile(path, bytes, true);
      list += (list.size() > 1 ? "," : "") + std::string("\"") + path + "\":{}";
    }
    list += "}";
    const std::string target = dir_ + "/payment.zgf";
    const std::u16string t = zc::SdkText(target), l = zc::SdkText(list), b = zc::SdkText("Please pay by June."),
                         r = zc::SdkText("alice@example.localhost"), subject = zc::SdkText("Invoice May"),
                         name = zc::SdkText(""), address = zc::SdkText("erika@example.localhost");
    ZfOp op = compose(s, t.c_str(), l.c_str(), b.c_str(), r.c_str(), subject.c_str(), name.c_str(), address.c_str(), 7);
    EXPECT_NE(op, nullptr) << zc::sdk::zovafyLastError();
    if (op != nullptr) zc::sdk::zovafyCleanup(op);
    zc::sdk::zovafyLogout(s);
    zc::sdk::zovafyFreeSession(s);
    return target;
  }

  void WriteSettings() {
    const std::string key = zc::cryptoGetMachineCodeStr();
    ASSERT_EQ(key.size(), 64u);
    const std::string sealed = zc::cryptoEncryptStr("ecb-aes-256", "alice-secret", key, "");
    const std::string folder = zf::GetAppDataDir();
    zf::SaveFile(folder + "zovafy_client.ini",
                 "\n[USER]\nzovafyUsername = alice\nzovafyPassword = " + sealed + "\nzovafyServer = " +
                     Provider::Get().URL() + "\nzovafyProviderData = " + e2e::KeyFile("provider_data_2.txt") +
                     "\nzovafyProviderName = zovafy test provider\n",
                 false);
    // Closing the window checks for updates; not against a feed here.
    zf::SaveFile(folder + "customize.ini", "[GUI]\nDisableUpdate = 1\n", false);
  }

  // The client as started with -D -i file; `whileOpen` runs once the payment
  // window is shown, then the window is closed.
  int Open(const std::string& file, const std::function<void(zc::PaymentWindow&)>& whileOpen) {
    opened = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      zc::PaymentWindow* w = zc::PaymentWindow::Current();
      if (w == nullptr || opened || w->window() == nullptr || !w->window()->isVisible()) return;
      opened = true;
      if (whileOpen) whileOpen(*w);
      w->Close();
    });
    poll.start();
    std::vector<std::string> args = {"zovafy_client", "-D", "-i", file};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int status = zc::ProgramEntry(static_cast<int>(argv.size()), argv.data());
    for (const auto& d : dialogs.shown) std::cerr << d.kind << ": " << d.title << ": " << d.text << "\n";
    return status;
  }

  std::string dir_;
  bool opened = false;
};

TEST_F(PaymentE2e, PaymentRequestOfTheRealSdkOpensInThePaymentWindow) {
  const std::string file =
      ComposePayment({{"terms.txt", "Payable within 30 days."}, {"Invoice May.PDF", kInvoice}, {"copy.pdf", "x"}});
  ASSERT_FALSE(file.empty());
  WriteSettings();
  const size_t disconnects = Provider::Get().Requests("disconnect").size();
  std::string pdf, folder;
  EXPECT_EQ(
      Open(file,
           [&](zc::PaymentWindow& w) {
             const zc::PaymentDocument& doc = w.document();
             pdf = doc.pdfPath;
             folder = doc.folder;
             EXPECT_EQ(doc.attachmentName, "Invoice May.PDF");
             EXPECT_EQ(pdf, folder + "Invoice May.PDF");
             EXPECT_EQ(zf::LoadBinaryFile(pdf), kInvoice);
             EXPECT_EQ(doc.sender, "Erika Muster");
             EXPECT_THAT(doc.pictureText, testing::HasSubstr("The creator 'Erika Muster' has been authenticated"))
                 << doc.pictureText;
             // The reader's own window never opened.
             EXPECT_EQ(zc::ReaderWindow::Current(), nullptr);
           }),
      0);
  EXPECT_TRUE(opened);
  ASSERT_FALSE(pdf.empty());
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(Provider::Get().Requests("requestKey").size(), 1u);
  // Logged out once, right after the decryption.
  EXPECT_EQ(Provider::Get().Requests("disconnect").size(), disconnects + 1);
}

}  // namespace
}  // namespace payment_e2e_test
