/*
 * Checks how classify talks to the sidecar over HTTP, and how verdicts and event texts are
 * written. A fake server on a free loopback port records what it receives and replies with
 * whatever the test set last. A test sets the answer, calls classify, then looks at the verdict or
 * at the recorded requests. The server runs on its own thread, so the answer and the records are
 * shared under one mutex.
 */
#include "sidecar.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velder {
namespace {

// A sidecar stand-in on loopback: records every request and answers with
// the status and body set by the test.
class FakeSidecar {
 public:
  struct Request {
    std::string path, content_type, body;
  };

  // Binding comes before the thread starts, so the port is known by the time base() is used. The
  // wait at the end keeps a test from calling, or the destructor from stopping, a server that is
  // not yet running.
  FakeSidecar() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back({req.path, req.get_header_value("Content-Type"), req.body});
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    // Matches any POST path, so a wrong path is recorded for the test to see instead of being
    // turned away with a 404.
    server_.Post(R"(/.*)", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() makes the listen call return so that join can finish. Destroying a thread that is still
  // joinable would end the program.
  ~FakeSidecar() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The answer holds for all later requests until the next call.
  void Answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // Returns a copy made under the lock, so the caller can read it while the server is still
  // running.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::vector<Request> requests_;
};

// A failed verdict has the action "?" and a non-empty error. That sets it apart from an empty
// object that decoded well, which has an empty action and no error.
void ExpectFailed(const classification& c) {
  EXPECT_EQ(c.Action, "?");
  EXPECT_EQ(c.Confidence, 0);
  EXPECT_FALSE(c.Cached);
  EXPECT_FALSE(c.Err.empty());
}

TEST(Sidecar, PostsTheTextToClassifyWithoutTrailingSlashes) {
  FakeSidecar sidecar;
  sidecar.Answer(200, R"({"action":"page","confidence":0.9,"cached":true})");
  for (const char* suffix : {"", "/", "///"}) {
    classification c = classify(sidecar.base() + suffix, "Service: a <b> \"q\"");
    EXPECT_EQ(c.Action, "page") << suffix;
    EXPECT_EQ(c.Confidence, 0.9);
    EXPECT_TRUE(c.Cached);
    EXPECT_EQ(c.Err, "");
  }
  // Only the slashes at the end are dropped; a path in the base stays in front of /classify.
  classify(sidecar.base() + "/ostrevin//", "x");
  std::vector<FakeSidecar::Request> got = sidecar.requests();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].path, "/classify");
    EXPECT_EQ(got[i].content_type, "application/json");
    EXPECT_EQ(got[i].body, R"({"text":"Service: a \u003cb\u003e \"q\""})");
  }
  EXPECT_EQ(got[3].path, "/ostrevin/classify");
}

TEST(Sidecar, AnyStatusWithADecodableBodyIsTheVerdict) {
  FakeSidecar sidecar;
  // The 500 status does not matter once the body decodes, and the error text in the body reaches
  // the verdict unchanged.
  sidecar.Answer(500, R"({"action":"ignore","confidence":1,"cached":false,"error":"model cold"})");
  classification c = classify(sidecar.base(), "t");
  EXPECT_EQ(c.Action, "ignore");
  EXPECT_EQ(c.Confidence, 1);
  EXPECT_FALSE(c.Cached);
  EXPECT_EQ(c.Err, "model cold");
}

TEST(Sidecar, ExtraMembersMissingMembersAndTrailingText) {
  FakeSidecar sidecar;
  // Unknown members are skipped, even nested or null ones, as is text after the object. The
  // missing cached member stays false.
  sidecar.Answer(200,
                 R"({"confidence":0.5,"action":"look","model":{"v":[1,2]},"x":null} trailing)");
  classification c = classify(sidecar.base(), "t");
  EXPECT_EQ(c.Action, "look");
  EXPECT_EQ(c.Confidence, 0.5);
  EXPECT_FALSE(c.Cached);
  EXPECT_EQ(c.Err, "");

  // Only the first value is read: {} gives a verdict of defaults with no error, and the broken
  // text behind it is not looked at.
  sidecar.Answer(200, "{}{not json");
  c = classify(sidecar.base(), "t");
  EXPECT_EQ(c.Action, "");
  EXPECT_EQ(c.Err, "");
}

TEST(Sidecar, UndecodableAnswersFoldIntoAFailedVerdict) {
  FakeSidecar sidecar;
  for (const char* body : {
           "",
           "   ",
           "<html>oops</html>",
           R"({"action":"page","confidence":"high","cached":true})",
           R"({"action":7})",
           R"({"action":"page","cached":"yes"})",
           R"({"action":"page","error":false})",
           R"(["page"])",
           "null",
           R"({"action":"page")",
       }) {
    sidecar.Answer(200, body);
    SCOPED_TRACE(body);
    // Some of these bodies hold a valid action or cached flag beside a bad member. None of it may
    // leak into the result, which must be the plain failed verdict.
    ExpectFailed(classify(sidecar.base(), "t"));
  }
  // The message names the member, the type found and the type wanted.
  sidecar.Answer(200, R"({"action":"page","confidence":"high"})");
  EXPECT_EQ(classify(sidecar.base(), "t").Err,
            "decode verdict: member \"confidence\" is string, want number");
}

TEST(Sidecar, UnreachableSidecar) {
  // A port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one. getsockname reads back its number,
  // and closing the socket leaves that port without a listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  classification c = classify(base, "t");
  ExpectFailed(c);
  EXPECT_EQ(c.Err.find("127.0.0.1"), std::string::npos);  // the cause, not the address

  // A base that is no URL also ends in a failed verdict, not in an exception.
  ExpectFailed(classify("not a url", "t"));
}

TEST(Sidecar, VerdictJson) {
  auto json = [](const classification& c) {
    util::JsonWriter w;
    WriteJson(&w, c);
    // The result is dereferenced without a check, so use this helper only with verdicts that can
    // be encoded, such as those with finite numbers.
    return *std::move(w).Finish();
  };
  // An empty error is left out, while the other three members are written even at their defaults.
  EXPECT_EQ(json({}), R"({"action":"","confidence":0,"cached":false})");
  EXPECT_EQ(json({"page", 0.25, true, "a<b"}),
            R"({"action":"page","confidence":0.25,"cached":true,"error":"a\u003cb"})");
}

TEST(Sidecar, OstrevinText) {
  features::Event e;
  e.Service = "checkout";
  e.Kind = "span";
  // Unset fields such as message, route and a zero status are left out here. Service and Kind
  // differ: the last case below shows them written even when empty.
  EXPECT_EQ(ostrevinText(e), "Service: checkout | Kind: span");
  e.StatusCode = 502;
  EXPECT_EQ(ostrevinText(e), "Service: checkout | Kind: span | Status: 502");

  features::Event full;
  full.SpanName = "GET /cart";
  // The outer spaces and the bar must come through untouched: the text is neither trimmed nor
  // escaped, so a message can contain the separator itself.
  full.Message = " dial tcp: connection refused | retry ";
  full.StatusCode = 503;
  full.Route = "/cart/<id>";
  // Set to show that the trace ID does not get into the text.
  full.TraceID = "ignored";
  EXPECT_EQ(ostrevinText(full),
            "Service:  | Kind:  | Title: GET /cart | Message:  dial tcp: connection refused | "
            "retry  | Status: 503 | Route: /cart/<id>");
}

}  // namespace
}  // namespace velder
