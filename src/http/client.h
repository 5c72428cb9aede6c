// A small HTTP client over libcurl: one POST with headers and a body, bound
// to the caller's context and to the client's overall time limit, with a
// bounded read of the response body.
//
// The error of a failed exchange is the cause alone (for instance "Timeout
// was reached" or "Couldn't connect to server"), never the method or URL, so
// that secrets in URLs cannot leak through error texts.
//
// A Client holds settings only; every Post uses its own connection, so one
// Client may serve several threads at once. Redirects are not followed: a
// 3xx answer is returned like any other status.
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
  // 0 (or less) means none.
  util::Duration timeout = 0;
  // Bytes of the response body kept. Once they are in, the exchange ends and
  // the rest of the body is not read, so an endless answer cannot hold the
  // caller until its deadline.
  size_t max_body = 1 << 20;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The error text of a url that cannot be made into a request.
inline constexpr std::string_view kInvalidRequest = "invalid request";

class Client {
 public:
  explicit Client(ClientOptions opts = {}) : opts_(opts) {}

  // POSTs body to url. The exchange ends at the earlier of the context's
  // deadline and the client's timeout. Any status is a response; only a
  // failure to get one is an error:
  //   - a url that does not parse as an absolute http(s)-style URL:
  //     kInvalidRequest, with no detail (the url may hold a token);
  //   - a header name or value holding CR, LF or NUL: an error naming the
  //     header, never its value;
  //   - a context already done, or done during the exchange: the context's
  //     ErrorText() ("context deadline exceeded", "context canceled");
  //   - any other transport failure: libcurl's description of the cause.
  // The request carries the given headers, Host and Content-Length, and no
  // other headers of the client's own (no Accept, no Expect, and no
  // Content-Type unless given).
  util::Result<Response> Post(const util::Context& ctx, const std::string& url,
                              const Headers& headers, std::string_view body) const;

  const ClientOptions& options() const { return opts_; }

 private:
  ClientOptions opts_;
};

}  // namespace http

#endif  // VELDER_HTTP_CLIENT_H_
