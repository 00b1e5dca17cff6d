// The transport's text helpers: URL parts, percent-encoding, header lines,
// field descriptions, error texts and the masking of the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/transport.h"
#include "common/transport_testing.h"

namespace zf {
namespace text_test {
namespace {

TEST(UrlParts, Table) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> parts;
  };
  const Case cases[] = {
      {"https://user:pw@host.test:8443/dir/img.png?x=1&y=2#frag",
       {{"/PC/", "https"},
        {"/US/", "user"},
        {"/PS/", "pw"},
        {"/WS/", "host.test"},
        {"/PO/", "8443"},
        {"/PT/", "dir/img.png"},
        {"/PM/", "x=1&y=2"}}},
      {"https://host.test",
       {{"/PC/", "https"},
        {"/US/", ""},
        {"/PS/", ""},
        {"/WS/", "host.test"},
        {"/PO/", ""},
        {"/PT/", "host.test"},
        {"/PM/", ""}}},
      // The host ends before "?", "#" and "/" - whatever "@" comes after them.
      {"https://host.test?x=1", {{"/WS/", "host.test"}, {"/PO/", ""}, {"/PT/", "host.test"}, {"/PM/", "x=1"}}},
      {"https://a.test#@b.test/", {{"/WS/", "a.test"}, {"/US/", ""}, {"/PS/", ""}, {"/PT/", "a.test"}}},
      {"https://a.test/x?u=1@b.test:99", {{"/WS/", "a.test"}, {"/PO/", ""}, {"/PM/", "u=1@b.test:99"}}},
      {"https://[::1]:8443/x", {{"/WS/", "[::1]"}, {"/PO/", "8443"}, {"/PT/", "x"}}},
      {"https://[::1]/x", {{"/WS/", "[::1]"}, {"/PO/", ""}}},
      {"https://u:p:q@h.test/", {{"/US/", "u"}, {"/PS/", "p:q"}, {"/WS/", "h.test"}}},
      {"http://h.test/r?to=https://x.test/y#z", {{"/PT/", "r"}, {"/PM/", "to=https://x.test/y"}}},
      {"host.test:81/path", {{"/PC/", "host.test:81/path"}, {"/WS/", "host.test"}, {"/PO/", "81"}, {"/PT/", "path"}}},
      {"https://h.test/", {{"/XX/", ""}, {"", ""}, {"/pc/", ""}}},
  };
  for (const Case& c : cases)
    for (const auto& [tag, expected] : c.parts) EXPECT_EQ(GetURLPartEx(c.url, tag), expected) << c.url << " " << tag;
}

TEST(UrlEncode, Table) {
  struct Case {
    std::string text;
    int64_t format;
    std::string expected;
  };
  const Case cases[] = {
      {"AZaz09-_.~", 2, "AZaz09-_.~"},
      {"a b/\xC3\xA4+", 2, "a%20b%2F%C3%A4%2B"},
      {std::string("ab\0cd", 5), 2, "ab"},
      {"\xC3\xA4x", 24, "%3Fx"},
      {"x", 5, ""},
      {"", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(URLEncode(c.text, c.format), c.expected) << c.text;
}

TEST(HeaderLines, StatusLinesAndValues) {
  CURL_Request r;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                           "Location:  https://x.test:8443/a?b \r\n", "X-Empty:\n", "Weird line\r\r\n", "\r\n"})
    _curl_handleHeader(line, r);
  EXPECT_EQ(r.httpStatus, 200);
  const std::vector<std::pair<std::string, std::string>> expected = {{"", "HTTP/1.1 100 Continue"},
                                                                     {"", ""},
                                                                     {"", "HTTP/1.1 200 OK"},
                                                                     {"Location", "https://x.test:8443/a?b"},
                                                                     {"X-Empty", ""},
                                                                     {"", "Weird line"},
                                                                     {"", ""}};
  ASSERT_EQ(r.headers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.headers[i].name, expected[i].first) << i;
    EXPECT_EQ(r.headers[i].value, expected[i].second) << i;
  }
  CURL_Request h2;
  _curl_handleHeader("HTTP/2 404\r\n", h2);
  EXPECT_EQ(h2.httpStatus, 404);
  _curl_handleHeader("HTTP/1.1 abc\r\n", h2);
  EXPECT_EQ(h2.httpStatus, 0);
}

TEST(Fields, Description) {
  CURL_Request r;
  EXPECT_EQ(CURL_FieldsToString(r), "");
  r.fields["data"] = {"v", 0};
  EXPECT_EQ(CURL_FieldsToString(r), "Field [data] =  Text [v]");
  r.fields["file"] = {"/tmp/x.bin", 1};
  EXPECT_EQ(CURL_FieldsToString(r), "Field [data] =  Text [v], Field [file] =  Filepath [/tmp/x.bin]");
}

TEST(Library, ErrorTextsAndVersion) {
  ASSERT_TRUE(_curl_load());
  const std::string hint =
      ". Most likely your proxy server intercepts the SSL connection or does not allow you to connect to all "
      "CRL of the certificates. Best to look into the proxy server logfile to find blocked calls.";
  const std::string tls = CURL_ErrorText(35);
  ASSERT_GT(tls.size(), hint.size());
  EXPECT_EQ(tls.substr(tls.size() - hint.size()), hint);
  const std::string refused = CURL_ErrorText(7);
  EXPECT_FALSE(refused.empty());
  EXPECT_THAT(refused, testing::Not(testing::HasSubstr("proxy server")));
  EXPECT_TRUE(std::regex_match(
      _curl_logVersion(),
      std::regex(R"(cURL Version: \S+ \(.*\) SSLVersion: .* LibZVersion: \S* )"
                 R"(Features: (SSL|NTLM|IPV6|LIBZ|ADNS|SSPI|IDNA)( (NTLM|IPV6|LIBZ|ADNS|SSPI|IDNA))*)")))
      << _curl_logVersion();
}

TEST(Trace, CredentialsAndBodiesNeverAppear) {
  struct Case {
    curl_infotype type;
    std::string data;
    std::vector<std::string> kept;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {CURLINFO_HEADER_OUT,
       "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"
       "authorization: Bearer tok-123\r\nCookie: sid=abc\r\n\r\n",
       {"CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\nProxy-Authorization: set", "authorization: set",
        "Cookie: set"},
       {"YWxpY2U6czNjcmV0", "tok-123", "sid=abc"}},
      {CURLINFO_HEADER_IN, "Set-Cookie: sid=xyz; HttpOnly\r\n", {"Set-Cookie: set"}, {"sid=xyz"}},
      {CURLINFO_HEADER_OUT, "AUTH PLAIN AGFsaWNlAHMzY3JldA==\r\n", {"AUTH PLAIN set"}, {"AGFsaWNlAHMzY3JldA=="}},
      {CURLINFO_HEADER_OUT, "YWxpY2U=\r\n", {}, {"YWxpY2U="}},
      {CURLINFO_HEADER_OUT, "QUIT\r\n", {"QUIT\r\n"}, {}},
      {CURLINFO_HEADER_OUT, "MAIL FROM:<a@b.test>\r\n", {"MAIL FROM:<a@b.test>"}, {}},
      {CURLINFO_DATA_OUT, "password=hunter2", {"[16 bytes sent]"}, {"hunter2"}},
      {CURLINFO_SSL_DATA_IN, std::string("\x16\x03\x01\x00\x05", 5), {"[5 bytes received (TLS)]"}, {}},
      {CURLINFO_TEXT, "Connected to 127.0.0.1\n", {"Connected to 127.0.0.1\n"}, {}},
      // A web session id travels as the query of the provider's address.
      {CURLINFO_HEADER_OUT,
       "POST /p/zovafy2.php?ws0123abc HTTP/1.1\r\nHost: h\r\n",
       {"POST /p/zovafy2.php?set HTTP/1.1\r\nHost: h"},
       {"ws0123abc"}},
      {CURLINFO_TEXT,
       "Issue another request to this URL: 'https://h:1/zovafy2.php?ws0123abc'\n",
       {"https://h:1/zovafy2.php?set'\n"},
       {"ws0123abc"}},
      {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK? fine\r\n", {"HTTP/1.1 200 OK? fine"}, {}},
  };
  for (const Case& c : cases) {
    const std::string out = CURL_TraceText(c.type, c.data.data(), c.data.size());
    for (const std::string& k : c.kept) EXPECT_THAT(out, testing::HasSubstr(k)) << out;
    for (const std::string& h : c.hidden) EXPECT_THAT(out, testing::Not(testing::HasSubstr(h))) << out;
  }
}

}  // namespace
}  // namespace text_test
}  // namespace zf
