// A cpp-httplib server on 127.0.0.1 that stands in for a remote peer (Bot
// API, webhook receiver, sidecar) in tests: it records every POST it gets
// and answers each with a fixed status and body, or never answers at all.
#ifndef VELDER_TESTS_HTTP_LOOPBACK_SERVER_H_
#define VELDER_TESTS_HTTP_LOOPBACK_SERVER_H_

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

struct Recorded {
  std::string path;
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;
};

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      got_.push_back({req.path, req.headers, req.body});
      if (custom_) {
        custom_(req, res);
        return;
      }
      if (hang_) {
        // Holds the exchange open until the server shuts down.
        cv_.wait(lock, [this] { return stopping_; });
        return;
      }
      res.status = status_;
      res.set_content(body_, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() has no effect on a server that is not yet running.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The answer to every later request.
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    hang_ = false;
    custom_ = nullptr;
  }
  // Later requests are answered by h (called with the server's lock held).
  void Respond(httplib::Server::Handler h) {
    std::lock_guard lock(mu_);
    custom_ = std::move(h);
  }
  // Later requests get no answer while the server lives.
  void Hang() {
    std::lock_guard lock(mu_);
    hang_ = true;
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Recorded> Requests() const {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Recorded> got_;
  int status_ = 200;
  std::string body_;
  bool hang_ = false;
  httplib::Server::Handler custom_;
  bool stopping_ = false;
};

// A loopback address where nothing listens: a port bound and released
// without listening, so connecting to it is refused.
inline std::string RefusingURL() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace http_test

#endif  // VELDER_TESTS_HTTP_LOOPBACK_SERVER_H_
