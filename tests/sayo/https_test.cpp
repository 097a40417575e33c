#include "sayo/https.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/trace.h"
#include "sayo/manifest.h"
#include "sim/https/https_server.h"

namespace sayo {
namespace {

using namespace std::chrono_literals;
using sim::HTTPReply;
using sim::HTTPRequest;
using sim::HTTPSServer;

// Certificates are slow enough to make that every test shares one set.
class HTTPSGetTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; the statics stay null until then, so good() and
  // trusting() may only be called from inside a test.
  static void SetUpTestSuite() {
    trusted_ = new sim::TestCA("tessapad test CA");
    untrusted_ = new sim::TestCA("someone else's CA");
  }
  // The suite owns both authorities through plain pointers, so they are freed here, after the last
  // test.
  static void TearDownTestSuite() {
    delete trusted_;
    delete untrusted_;
  }

  // Issued for the address the servers listen on; a certificate for another name fails the host
  // check, as RefusesCertificatesItCannotTrust shows.
  static sim::TLSIdentity good() { return trusted_->issue("IP:127.0.0.1"); }
  // Gives the client the test CA's certificate in place of the system's store. A shorter timeout
  // keeps the tests for slow servers quick.
  static httpsOptions trusting(std::chrono::milliseconds timeout = kHTTPSTimeout) {
    return httpsOptions{trusted_->certificatePEM(), timeout};
  }
  static std::string text(const base::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

  static sim::TestCA* trusted_;
  static sim::TestCA* untrusted_;
};

sim::TestCA* HTTPSGetTest::trusted_ = nullptr;
sim::TestCA* HTTPSGetTest::untrusted_ = nullptr;

// The limit is inclusive: a body of exactly 1000 bytes passes with a limit of 1000, and
// RefusesBadBodiesAndStatuses has 1001 refused.
TEST_F(HTTPSGetTest, SendsOneBareGETAndKeepsABodyAtTheLimit) {
  HTTPSServer server(good(), [](const HTTPRequest&) { return sim::Reply(200, std::string(1000, 'a')); });
  auto body = httpsGet(server.url("/2/config.json"), 1000, trusting());
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(std::string(1000, 'a'), text(*body));
  // Asserted rather than expected, because the next check indexes the first request.
  ASSERT_EQ(1u, server.requests().size());
  // No Accept-Encoding, so that the limit bounds the bytes that arrive.
  EXPECT_EQ("GET /2/config.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n",
            server.requests()[0].head);
}

// With a tracer active every download leaves one line: the address, the
// size of the body that came, or the failure with its status.
TEST_F(HTTPSGetTest, EachDownloadIsOneTraceLine) {
  // The space after /ok ends the request target, so a longer path that merely begins with /ok gets
  // the 404.
  HTTPSServer server(good(), [](const HTTPRequest& request) {
    return request.head.starts_with("GET /ok ") ? sim::Reply(200, std::string(300, 'a')) : sim::Reply(404, "");
  });
  // Declared before the tracer, whose callback appends to it, so that it outlives both the tracer
  // and the scope.
  std::string trace;
  base::Tracer tracer([&trace](std::string_view line) { trace += line; }, "test");
  base::TraceScope active(&tracer);
  ASSERT_TRUE(httpsGet(server.url("/ok"), 1000, trusting()));
  ASSERT_FALSE(httpsGet(server.url("/gone"), 1000, trusting()));

  std::vector<base::TraceEvent> events;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // Lines that don't parse as an event are passed over, so the count below is of events and not
    // of lines.
    if (auto event = base::ParseTraceLine(line)) events.push_back(*event);
  }
  ASSERT_EQ(events.size(), 2u) << trace;
  EXPECT_EQ(events[0].Kind, base::TraceKind::httpsRequest);
  EXPECT_EQ(events[0].Subject, server.url("/ok"));
  // The size as 8 bytes, lowest first: 300 is 0x012C, hence 2c 01 and six zeros.
  EXPECT_EQ(events[0].Received, (base::Bytes{0x2c, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(events[1].Subject, server.url("/gone"));
  // Must hold before the text is looked at: it marks the second event as a failure, and the 404
  // appears in that event's text.
  ASSERT_TRUE(events[1].FailureCode.has_value());
  EXPECT_NE(events[1].FailureText.find("HTTP 404"), std::string::npos) << events[1].FailureText;
}

// Each reply is wrong in one way, and the error must name that one. A body counts only when the
// status is 200 and its end can be checked, so 206 is refused although it is a success status, and
// 302 without a target and 304 with one are reported as plain statuses.
TEST_F(HTTPSGetTest, RefusesBadBodiesAndStatuses) {
  // One chunk of 5 bytes and then nothing: the zero-length chunk that ends a chunked body is
  // missing, so the cut can be noticed.
  auto chunkedCut = [] {
    HTTPReply r;
    r.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    r.body = "5\r\nhello\r\n";
    return r;
  };
  // No length is announced, so the size limit is met only by counting the bytes as they arrive.
  auto endless = [] {
    HTTPReply r;
    r.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    r.endless = true;
    return r;
  };
  // A body that ends where the connection does: nothing tells a cut one.
  auto closeDelimited = [] {
    HTTPReply r;
    r.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    r.body = "image";
    return r;
  };
  // Promises 100 bytes and sends 50, which leaves the 50 that the error speaks of.
  auto shortBody = [] {
    HTTPReply r = sim::Reply(200, std::string(50, 'b'));
    r.head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
    return r;
  };
  struct Case {
    const char* name;
    std::function<HTTPReply()> reply;
    // The port is known only once the server is running, so the URL is filled in afterwards.
    std::string want;  // the error with {url} for the request's URL
  };
  const Case cases[] = {
      {"one byte over", [] { return sim::Reply(200, std::string(1001, 'a')); },
       "response from {url} exceeds 1000 bytes"},
      {"endless", endless, "response from {url} exceeds 1000 bytes"},
      {"shorter than its length", shortBody, "get {url}: transfer closed with 50 bytes remaining to read"},
      {"chunks cut off", chunkedCut, "get {url}: transfer closed with outstanding read data remaining"},
      {"no length and no chunks", closeDelimited,
       "response from {url} has neither a Content-Length nor chunked framing, so its length could not be checked"},
      {"not found", [] { return sim::Reply(404, "missing"); }, "HTTP 404 from {url}"},
      {"server error", [] { return sim::Reply(500, ""); }, "HTTP 500 from {url}"},
      {"redirect without a target", [] { return sim::Reply(302, "moved"); }, "HTTP 302 from {url}"},
      {"not modified", [] { return sim::Redirect(304, "/elsewhere"); }, "HTTP 304 from {url}"},
      {"partial content", [] { return sim::Reply(206, "abc"); }, "HTTP 206 from {url}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPSServer server(good(), [&](const HTTPRequest&) { return c.reply(); });
    const std::string url = server.url("/fw/pad.bin");
    const auto start = std::chrono::steady_clock::now();
    auto body = httpsGet(url, 1000, trusting());
    ASSERT_FALSE(body);
    std::string want = c.want;
    // 5 is the length of {url}. Each text needs the placeholder: without it find() returns npos
    // and replace() throws.
    want.replace(want.find("{url}"), 5, url);
    EXPECT_EQ(want, body.error().Text());
    // Matters most for the endless body, which has to be dropped at the limit and not read until
    // the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// Chunked framing is as good as a length, because the closing zero chunk proves the body whole.
// The 3 and 2 byte chunks must come back joined and without their size lines.
TEST_F(HTTPSGetTest, KeepsAWholeChunkedBody) {
  HTTPSServer server(good(), [](const HTTPRequest&) {
    HTTPReply r;
    r.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    r.body = "3\r\nima\r\n2\r\nge\r\n0\r\n\r\n";
    return r;
  });
  auto body = httpsGet(server.url("/x.bin"), 1000, trusting());
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ("image", text(*body));
}

// The first URL answers with a redirect and the mirror with the bad reply. An error naming the
// first URL would send its reader to the wrong server.
TEST_F(HTTPSGetTest, ErrorsAfterARedirectNameTheURLThatAnswered) {
  struct Case {
    const char* name;
    HTTPReply reply;
    std::string want;  // {url} stands for the mirror's URL
  };
  // Carries neither a length nor chunks, so it is refused although the five bytes arrive in full.
  HTTPReply unframed;
  unframed.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  unframed.body = "image";
  const Case cases[] = {
      {"status", sim::Reply(404, "missing"), "HTTP 404 from {url}"},
      {"size", sim::Reply(200, std::string(1001, 'a')), "response from {url} exceeds 1000 bytes"},
      {"no length", unframed,
       "response from {url} has neither a Content-Length nor chunked framing, so its length could not be checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPSServer server(good(), [&](const HTTPRequest& request) {
      return request.target == "/fw/pad.bin" ? sim::Redirect(302, "/mirror/pad.bin") : c.reply;
    });
    auto body = httpsGet(server.url("/fw/pad.bin"), 1000, trusting());
    ASSERT_FALSE(body);
    std::string want = c.want;
    want.replace(want.find("{url}"), 5, server.url("/mirror/pad.bin"));
    EXPECT_EQ(want, body.error().Text());
  }
}

// A signed link's token lives in its query: errors and the trace show the
// URL without it, and a URL of any length as an excerpt.
TEST_F(HTTPSGetTest, ErrorsAndTheTraceWithholdQueriesAndCutLongURLs) {
  // 5005 characters, far beyond the 200 that an error shows.
  const std::string longPath = "/" + std::string(5000, 'm') + ".bin";
  HTTPSServer server(good(), [&](const HTTPRequest& request) {
    // The fragment after # sits behind the query and disappears with it; the expected error ends
    // at the withheld mark.
    if (request.target == "/signed") return sim::Redirect(302, "/mirror/pad.bin?token=s3cret&expires=1#part");
    if (request.target == "/long") return sim::Redirect(302, longPath);
    return sim::Reply(404, "");
  });
  std::string trace;
  base::Tracer tracer([&trace](std::string_view line) { trace += line; }, "test");
  base::TraceScope active(&tracer);

  // The secret comes from the server here, in the Location header, not from the caller, so the URL
  // reached by a redirect has to be cut as well.
  auto signed_ = httpsGet(server.url("/signed"), 1000, trusting());
  ASSERT_FALSE(signed_);
  EXPECT_EQ("HTTP 404 from " + server.url("/mirror/pad.bin?(withheld)"), signed_.error().Text());
  auto asked = httpsGet(server.url("/x.bin?key=s3cret"), 1000, trusting());
  ASSERT_FALSE(asked);
  EXPECT_EQ("HTTP 404 from " + server.url("/x.bin?(withheld)"), asked.error().Text());
  // Refused before any connection is made, yet the refusal quotes the URL and must withhold the
  // query too.
  auto plain = httpsGet("http://127.0.0.1/x.bin?key=s3cret", 1000, trusting());
  ASSERT_FALSE(plain);
  EXPECT_EQ("refusing non-HTTPS firmware URL \"http://127.0.0.1/x.bin?(withheld)\"", plain.error().Text());
  // Looks for the secret anywhere in the trace of the three downloads so far, whatever form its
  // lines take.
  EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;

  auto cut = httpsGet(server.url("/long"), 1000, trusting());
  ASSERT_FALSE(cut);
  // The error keeps the first 200 bytes and gives the full length, so two long URLs with the same
  // beginning can still differ in the message.
  const std::string full = server.url(longPath);
  EXPECT_EQ("HTTP 404 from " + full.substr(0, 200) + "... (" + std::to_string(full.size()) + " bytes)",
            cut.error().Text());
}

TEST_F(HTTPSGetTest, FollowsFourRedirectsAndRefusesTheFifth) {
  // Four redirects are the most that are followed, so these two values lie on either side of the
  // limit.
  for (int hops : {4, 5}) {
    SCOPED_TRACE(hops);
    HTTPSServer server(good(), [&](const HTTPRequest& request) {
      // The target is a slash and one digit, and the digit counts the redirects taken so far; this
      // holds only for fewer than ten hops.
      const int step = request.target[1] - '0';
      // Even steps answer 307 and odd ones 302, so a chain of mixed kinds shares one count.
      if (step < hops) return sim::Redirect(step % 2 ? 302 : 307, "/" + std::to_string(step + 1));
      return sim::Reply(200, "image");
    });
    auto body = httpsGet(server.url("/0"), 1000, trusting());
    if (hops == 4) {
      ASSERT_TRUE(body) << body.error().Text();
      EXPECT_EQ("image", text(*body));
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ("too many redirects", body.error().Text());
    }
    // The same for both. With 4 hops the client asks for /0 to /4 and gets the body from /4; with
    // 5 the redirect from /4 is the fifth, and /5 is not asked for.
    EXPECT_EQ(5u, server.requests().size());
  }
}

// Ordinary web servers and CDNs put a short page beside a redirect; the page
// is dropped and the redirect followed, for the manifest and the image alike.
TEST_F(HTTPSGetTest, FollowsRedirectsWhateverShortBodyTheyCarry) {
  const std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>Moved</title>\n</head><body>\n"
      "<h1>Moved</h1>\n<p>The document has moved <a href=\"/mirror/\">here</a>.</p>\n</body></html>\n";
  // The fetch functions take their getter as an argument, which lets the test CA in without
  // touching how they build URLs.
  const HTTPGetter get = [](const std::string& url, std::int64_t limit) { return httpsGet(url, limit, trusting()); };
  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string& body : {std::string(), page}) {
      SCOPED_TRACE(std::to_string(status) + (body.empty() ? " without a body" : " with a page"));
      HTTPSServer server(good(), [&](const HTTPRequest& request) {
        // Paths already under /mirror/ are answered, not redirected again; otherwise the chain
        // would run into the redirect limit.
        if (!request.target.starts_with("/mirror/")) return sim::Redirect(status, "/mirror" + request.target, body);
        if (request.target == "/mirror/2/config.json") return sim::Reply(200, R"({"pid": 2, "pid2": 6})");
        if (request.target == "/mirror/2/fw/pad.bin") return sim::Reply(200, "image");
        return sim::Reply(404, "");
      });
      // Product id 2 becomes the first part of the path, so the manifest is asked for at
      // /2/config.json and the image below at /2/fw/pad.bin.
      auto manifest = FetchFirmwareManifestFrom(server.url(""), 2, get);
      ASSERT_TRUE(manifest) << manifest.error().Text();
      EXPECT_EQ(manifest->PID2, 6);
      auto image = FetchFirmwareBinaryFrom(server.url(""), 2, "fw/pad.bin", get);
      ASSERT_TRUE(image) << image.error().Text();
      EXPECT_EQ("image", text(*image));
      // Two downloads of two requests each: the redirect and the mirror's answer.
      EXPECT_EQ(4u, server.requests().size());
    }
  }
}

// A redirect's page is not kept, so one that goes on and on is cut short
// rather than read to the end of the time allowed.
TEST_F(HTTPSGetTest, RefusesARedirectWithAnEndlessBody) {
  // The limit of 1000 given here is for the wanted body; a redirect's page has its own, 65536
  // bytes, and the error names the URL that sent it.
  HTTPSServer server(good(), [](const HTTPRequest& request) {
    if (request.target != "/x.bin") return sim::Reply(200, "image");
    HTTPReply r;
    r.head = "HTTP/1.1 302 Found\r\nLocation: /y.bin\r\nConnection: close\r\n\r\n";
    r.endless = true;
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  auto body = httpsGet(server.url("/x.bin"), 1000, trusting());
  ASSERT_FALSE(body);
  EXPECT_EQ("redirect from " + server.url("/x.bin") + " has a body of more than 65536 bytes", body.error().Text());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The target is not asked for, even though the Location header arrived before the body grew too
  // long.
  EXPECT_EQ(1u, server.requests().size());
}

// The target is resolved against the directory of the URL that redirected: /2/fw/ with
// ../mirror/pad.bin gives /2/mirror/pad.bin. Any other reading meets the 404 and fails the test.
TEST_F(HTTPSGetTest, ResolvesARelativeRedirect) {
  HTTPSServer server(good(), [](const HTTPRequest& request) {
    if (request.target == "/2/fw/pad.bin") return sim::Redirect(301, "../mirror/pad.bin");
    return sim::Reply(request.target == "/2/mirror/pad.bin" ? 200 : 404, "image");
  });
  auto body = httpsGet(server.url("/2/fw/pad.bin"), 1000, trusting());
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ("image", text(*body));
}

TEST_F(HTTPSGetTest, RefusesPlainHTTPBeforeAndAfterARedirect) {
  // The redirect points at port 1 in plain HTTP; it has to be refused by its scheme, before a
  // connection is tried, or the error would be about connecting.
  HTTPSServer server(good(), [](const HTTPRequest&) { return sim::Redirect(302, "http://127.0.0.1:1/x.bin"); });
  auto redirected = httpsGet(server.url("/x.bin"), 1000, trusting());
  ASSERT_FALSE(redirected);
  EXPECT_EQ("refusing non-HTTPS redirect", redirected.error().Text());
  EXPECT_EQ(1u, server.requests().size());

  // The scheme is compared as written, so HTTPS in capitals is refused as well.
  for (const char* url : {"http://127.0.0.1/x.bin", "HTTPS://127.0.0.1/x.bin", "ftp://x", ""}) {
    SCOPED_TRACE(url);
    auto refused = httpsGet(url, 1000, trusting());
    ASSERT_FALSE(refused);
    EXPECT_EQ("refusing non-HTTPS firmware URL \"" + std::string(url) + "\"", refused.error().Text());
  }
}

// Each case fails during the handshake, so the server sees no request, and the error gives the TLS
// library's reason after the URL.
TEST_F(HTTPSGetTest, RefusesCertificatesItCannotTrust) {
  struct Case {
    const char* name;
    sim::TLSIdentity identity;
    httpsOptions options;
    std::string want;
  };
  const Case cases[] = {
      {"signed by another CA", untrusted_->issue("IP:127.0.0.1"), trusting(),
       "SSL certificate problem: unable to get local issuer certificate"},
      {"issued for another host", trusted_->issue("DNS:elsewhere.example"), trusting(),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      // The system's store knows nothing of the test CA.
      {"the system's store", good(), httpsOptions{},
       "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPSServer server(c.identity, [](const HTTPRequest&) { return sim::Reply(200, "image"); });
    auto body = httpsGet(server.url("/x.bin"), 1000, c.options);
    ASSERT_FALSE(body);
    EXPECT_EQ("get " + server.url("/x.bin") + ": " + c.want, body.error().Text());
    // Shows that the request, with its path, isn't sent until the certificate has been accepted.
    EXPECT_TRUE(server.requests().empty());
  }
}

// A server that speaks nothing newer than TLS 1.1 is refused even where the
// system's OpenSSL configuration would let it through. OpenSSL reads its
// configuration once per process, so the check runs in a child of this test
// binary that starts with a permissive one.
TEST_F(HTTPSGetTest, RefusesProtocolsOlderThanTLS12WhateverTheSystemAllows) {
  // Marks the child process. The same test body runs in both, and this variable decides which
  // half.
  constexpr const char* kChild = "TESSAPAD_TLS_FLOOR_CHILD";
  if (std::getenv(kChild)) {
    for (sim::TLSCeiling ceiling : {sim::TLSCeiling::tls10, sim::TLSCeiling::tls11}) {
      HTTPSServer server(good(), [](const HTTPRequest&) { return sim::Reply(200, "image"); }, 0, ceiling);
      // A client with the default settings must get through first. If it couldn't, the refusal
      // below would come from the system's configuration and prove nothing about httpsGet.
      ASSERT_NE(sim::DefaultClientProtocol(server.port()), "") << "the permissive configuration did not take";
      auto body = httpsGet(server.url("/x.bin"), 1000, trusting());
      ASSERT_FALSE(body);
      // Only the start is compared, as the rest is the TLS library's own wording.
      EXPECT_TRUE(body.error().Text().starts_with("get " + server.url("/x.bin") + ": ")) << body.error().Text();
      EXPECT_TRUE(server.requests().empty());
    }
    // Ends the child here; going on would make it start a child of its own, and so on without end.
    return;
  }
  // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
  char dir[] = "/tmp/tessapad-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string conf = std::string(dir) + "/openssl.cnf";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // child reads it. SECLEVEL=0 is needed besides MinProtocol, because OpenSSL 3 refuses TLS 1.0
  // and 1.1 at higher security levels.
  std::ofstream(conf) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = permissive\n"
                         "[permissive]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
  const ::testing::TestInfo* me = ::testing::UnitTest::GetInstance()->current_test_info();
  // The path uses this process's own pid: the command runs in a shell, where /proc/self would mean
  // the shell or its child. The filter picks this one test by its current names, and 2>&1 puts its
  // errors into the captured output.
  const std::string command = "OPENSSL_CONF=" + conf + " " + kChild + "=1 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=" + me->test_suite_name() + "." + me->name() + " 2>&1";
  std::string output;
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char buffer[4096];
  // Read to the end before pclose(), so that a child with much to say can't block on a full pipe.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;) output.append(buffer, n);
  const int status = pclose(child);
  // Removed before the checks, when the child has already ended and no longer needs the
  // configuration.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << output;
  // A filter that matches no test can also exit with 0, so the status alone wouldn't show that the
  // check ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// The timeout covers the whole chain of redirects and isn't restarted at each hop. Five replies of
// 150 ms would take 750 ms; with 400 ms allowed, time runs out during the third, and a client that
// timed hops one by one would succeed.
TEST_F(HTTPSGetTest, GivesUpWhenTheWholeChainOutlastsTheTimeout) {
  // Each hop on its own is well inside the timeout; together they are not.
  HTTPSServer server(good(), [](const HTTPRequest& request) {
    HTTPReply r = request.target == "/4" ? sim::Reply(200, "image")
                                         : sim::Redirect(302, "/" + std::to_string(request.target[1] - '0' + 1));
    r.delay = 150ms;
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  auto body = httpsGet(server.url("/0"), 1000, trusting(400ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(body);
  // Compared only up to the slash, because the hop that runs out of time depends on how fast the
  // machine is.
  EXPECT_TRUE(body.error().Text().starts_with("get " + server.url("/")));
  EXPECT_NE(std::string::npos, body.error().Text().find("timed out")) << body.error().Text();
  // 10 ms below the timeout, to allow for rounding between the clocks; the upper bound leaves room
  // for a slow machine.
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 1500ms);
}

// A single server that stays silent for 3 s, ten times the timeout. Returning within 2 s shows
// that the client gave up on its own and didn't wait for the reply.
TEST_F(HTTPSGetTest, GivesUpOnASlowServer) {
  HTTPSServer server(good(), [](const HTTPRequest&) {
    HTTPReply r = sim::Reply(200, "image");
    r.delay = 3s;
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  auto body = httpsGet(server.url("/x.bin"), 1000, trusting(300ms));
  ASSERT_FALSE(body);
  EXPECT_NE(std::string::npos, body.error().Text().find("timed out after")) << body.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace sayo
