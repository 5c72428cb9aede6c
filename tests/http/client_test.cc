/*
 * Exercises Client::Post against a loopback server that answers, streams or stays silent as told.
 * An HTTP answer is a result even when its status reports a failure; an error carries a text with
 * the cause. Several URLs hold a token in the path, and the expected error texts leave no room for
 * it. Requests refused up front must leave the server's request list empty.
 */
#include "http/client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/loopback_server.h"

namespace http {
namespace {

using http_test::LoopbackServer;
using util::Context;

constexpr char kToken[] = "123456:SECRET-token";

Client Quick() { return Client(ClientOptions{.timeout = 300 * util::kMillisecond}); }

TEST(ClientTest, ReturnsEveryStatusWithItsBody) {
  LoopbackServer srv;
  // 302 is handed back rather than followed, and 404 and 500 are results, not errors. HTTP allows
  // no body with 204, hence the empty text.
  for (int status : {200, 204, 302, 404, 500}) {
    srv.Answer(status, status == 204 ? "" : "answer " + std::to_string(status));
    auto r = Client().Post(Context::Background(), srv.URL() + "/x", {}, "{}");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, status == 204 ? "" : "answer " + std::to_string(status));
  }
}

TEST(ClientTest, SendsBodyAndOnlyTheGivenHeaders) {
  LoopbackServer srv;
  const std::string body(5000, 'b');  // large enough for libcurl to ask for 100-continue
  auto r =
      Client().Post(Context::Background(), srv.URL() + "/hook/a",
                    {{"Content-Type", "application/json"}, {"X-Alert-Secret", "s3cret"}}, body);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  auto got = srv.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/hook/a");
  EXPECT_EQ(got[0].body, body);
  std::multimap<std::string, std::string> headers;
  for (const auto& [k, v] : got[0].headers) {
    // The server library adds these four entries to the headers itself; the client did not send
    // them.
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
      headers.emplace(k, v);
    }
  }
  const std::multimap<std::string, std::string> want = {
      {"Content-Length", "5000"},
      {"Content-Type", "application/json"},
      {"Host", srv.URL().substr(7)},
      {"X-Alert-Secret", "s3cret"},
  };
  EXPECT_EQ(headers, want);
}

TEST(ClientTest, NoContentTypeUnlessGiven) {
  LoopbackServer srv;
  ASSERT_TRUE(Client().Post(Context::Background(), srv.URL(), {}, "a=b").has_value());
  ASSERT_EQ(srv.Requests().size(), 1u);
  // For a POST with a body libcurl would send a form content type by default.
  EXPECT_FALSE(srv.Requests()[0].headers.count("Content-Type"));
}

TEST(ClientTest, KeepsAtMostMaxBodyBytes) {
  LoopbackServer srv;
  srv.Answer(500, std::string(10000, 'x'));
  auto r = Client(ClientOptions{.max_body = 300}).Post(Context::Background(), srv.URL(), {}, "");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 500);
  // Reaching the limit cuts the body and is no error.
  EXPECT_EQ(r->body, std::string(300, 'x'));
}

TEST(ClientTest, BoundedReadDoesNotWaitForAnEndlessBody) {
  LoopbackServer srv;
  srv.Respond([](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    // The provider never signals an end, so the body stops only when the connection does. Writes
    // of 1000 bytes against a limit of 2500 make the cut fall inside the third.
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      return sink.write(std::string(1000, 'y').data(), 1000);
    });
  });
  // Were the rest of the body read, the exchange would end in the timeout.
  auto r = Client(ClientOptions{.timeout = 10 * util::kSecond, .max_body = 2500})
               .Post(Context::Background(), srv.URL(), {}, "");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->body, std::string(2500, 'y'));
}

TEST(ClientTest, ClientLimitEndsASilentExchange) {
  LoopbackServer srv;
  srv.Hang();
  const std::string url = srv.URL() + "/bot" + kToken + "/sendMessage";
  // The client's 300 ms runs out long before the context's 60 s, and the text is libcurl's own. In
  // the next test the shorter limit is the context's, and so is the text.
  auto r = Quick().Post(Context::WithTimeout(60 * util::kSecond), url, {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  EXPECT_EQ(srv.Requests().size(), 1u);
}

TEST(ClientTest, ContextDeadlineEndsASilentExchange) {
  LoopbackServer srv;
  srv.Hang();
  auto r = Client(ClientOptions{.timeout = 60 * util::kSecond})
               .Post(Context::WithTimeout(300 * util::kMillisecond), srv.URL(), {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "context deadline exceeded");
}

TEST(ClientTest, CancellationEndsASilentExchange) {
  LoopbackServer srv;
  srv.Hang();
  Context ctx = Context::Background();
  // Waits until the server has seen the request, so that the cancellation hits a running exchange
  // and not one yet to start.
  std::thread canceller([&] {
    while (srv.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ctx.Cancel();
  });
  auto r = Client().Post(ctx, srv.URL(), {}, "{}");
  // Joined before the assertions, since a failing ASSERT returns and destroying a joinable thread
  // ends the program.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "context canceled");
}

TEST(ClientTest, PastDeadlineFailsWithoutSending) {
  LoopbackServer srv;
  auto r = Client().Post(Context::WithTimeout(-util::kSecond), srv.URL(), {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "context deadline exceeded");
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(ClientTest, RefusedConnectionGivesTheCauseWithoutTheURL) {
  const std::string url = http_test::RefusingURL() + "/bot" + kToken + "/sendMessage";
  auto r = Client().Post(Context::Background(), url, {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

TEST(ClientTest, UnresolvableHostGivesTheCauseWithoutTheHost) {
  // Names under .invalid do not resolve. The exact text is left open, because either the lookup or
  // the 300 ms limit may fail first.
  auto r = Quick().Post(Context::Background(),
                        std::string("http://") + "no-such-host.invalid/bot" + kToken, {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text.find("no-such-host"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().text.find(kToken), std::string::npos) << r.error().text;
}

TEST(ClientTest, UnusableURLIsAnInvalidRequest) {
  LoopbackServer srv;
  // All of these must give one fixed text, so the error cannot repeat the URL or its token.
  for (std::string url : {std::string("bot") + kToken,                     // no scheme
                          srv.URL() + "/bot" + kToken + "\n/sendMessage",  // control byte
                          srv.URL() + "/bot" + kToken + " /sendMessage",   // blank
                          std::string("http:///bot") + kToken,             // no host
                          std::string("")}) {
    auto r = Client().Post(Context::Background(), url, {}, "{}");
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().text, kInvalidRequest) << url;
  }
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(ClientTest, OtherSchemesAreRefused) {
  // This URL is well formed, so it yields libcurl's protocol error rather than kInvalidRequest.
  auto r = Client().Post(Context::Background(), std::string("ftp://127.0.0.1/") + kToken, {}, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST(ClientTest, HeaderThatWouldSplitTheRequestIsRefusedWithoutItsValue) {
  LoopbackServer srv;
  // The CR and LF would end this header and start a second one. The error names the field but
  // leaves out its value; for a bad name not even the name is repeated.
  auto r = Client().Post(Context::Background(), srv.URL(),
                         {{"X-Alert-Secret", "s3cret\r\nX-Injected: 1"}}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "invalid header field value for \"X-Alert-Secret\"");
  auto bad_name = Client().Post(Context::Background(), srv.URL(), {{"X Bad", "v"}}, "{}");
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().text, "invalid header field name");
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(ClientTest, OneClientServesSeveralThreads) {
  LoopbackServer srv;
  srv.Answer(200, "ok");
  // One const client is shared by all threads, so concurrent Post calls must not disturb each
  // other.
  const Client client;
  std::atomic<int> ok = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto r = client.Post(Context::Background(), srv.URL(), {}, "{}");
      if (r && r->status == 200 && r->body == "ok") ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(srv.Requests().size(), 4u);
}

}  // namespace
}  // namespace http
