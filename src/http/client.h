// A small HTTP client over libcurl: one POST with headers and a body, bound
// to the caller's context and to the client's overall time limit, with a
// bounded read of the response body.
//
// The error of a failed exchange is the cause alone (for instance "Timeout
// was reached" or "Couldn't connect to server"), never the method or URL, so
// that secrets in URLs cannot leak through error texts.
#ifndef VELDER_HTTP_CLIENT_H_
#define VELDER_HTTP_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.h"
#include "util/error.h"
#include "util/time.h"

namespace http {

struct Response {
  int status = 0;
  std::string body;  // at most the client's max_body bytes
};

struct ClientOptions {
  // Overall limit of one exchange, from connecting to the end of the body;
  // 0 means none.
  util::Duration timeout = 0;
  // Bytes of the response body kept; the rest is read and dropped.
  size_t max_body = 1 << 20;
};

class Client {
 public:
  explicit Client(ClientOptions opts = {}) : opts_(opts) {}

  // POSTs body to url. The exchange ends at the earlier of the context's
  // deadline and the client's timeout. Any status is a response; only a
  // transport failure is an error.
  util::Result<Response> Post(const util::Context& ctx, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view body) const;

  const ClientOptions& options() const { return opts_; }

 private:
  ClientOptions opts_;
};

}  // namespace http

#endif  // VELDER_HTTP_CLIENT_H_
