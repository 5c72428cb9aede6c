#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace http {
namespace {

// libcurl's global state is set up once, while the program starts and still
// runs on a single thread, as libcurl asks.
const CURLcode kGlobalInit = curl_global_init(CURL_GLOBAL_DEFAULT);

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The response body as it arrives, cut at the client's limit.
struct Sink {
  std::string* body;
  size_t max;
  bool full = false;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  const size_t room = sink->max - sink->body->size();
  if (len <= room) {
    sink->body->append(data, len);
    return len;
  }
  // Keep what fits and end the transfer; Post reads the resulting write
  // error as the normal end of a bounded read.
  sink->body->append(data, room);
  sink->full = true;
  return 0;
}

// Ends the transfer once the context is cancelled from another thread; the
// deadline itself is libcurl's own timeout.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const util::Context*>(user)->cancelled() ? 1 : 0;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar);
}

// A value holding CR or LF would start a header of its own.
bool ValidValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

bool HasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return SameName(h.first, name); });
}

// The header list for libcurl. An empty value is written "Name;", libcurl's
// form for a header without a value, and "Name:" removes a header libcurl
// would otherwise add.
util::Result<std::unique_ptr<curl_slist, ListDeleter>> BuildHeaders(const Headers& headers) {
  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (!ValidName(name)) return util::Fail("invalid header field name");
    if (!ValidValue(value)) return util::Fail("invalid header field value for \"" + name + "\"");
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return util::Fail("out of memory");
  }
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(headers, own) && !add(std::string(own) + ":"))
      return util::Fail("out of memory");
  }
  return list;
}

}  // namespace

util::Result<Response> Client::Post(const util::Context& ctx, const std::string& url,
                                    const Headers& headers, std::string_view body) const {
  if (kGlobalInit != CURLE_OK) return util::Fail(curl_easy_strerror(kGlobalInit));

  // The url is parsed before anything else, and a failure says nothing about
  // it: a bot token in its path must not reach an error text.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return util::Fail(std::string(kInvalidRequest));
  }
  auto list = BuildHeaders(headers);
  if (!list) return std::unexpected(std::move(list.error()));

  if (ctx.Done()) return util::Fail(ctx.ErrorText());

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return util::Fail("out of memory");
  CURL* h = easy.get();

  Response resp;
  Sink sink{&resp.body, opts_.max_body};
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list->get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckCancel);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);

  // One limit for the whole exchange: the earlier of the context's deadline
  // and the client's own timeout, in libcurl's milliseconds (rounded up).
  const util::Duration own = opts_.timeout > 0 ? opts_.timeout : INT64_MAX;
  const util::Duration left = ctx.Remaining();
  const util::Duration limit = std::min(left, own);
  if (limit != INT64_MAX) {
    const long ms =
        static_cast<long>(limit / util::kMillisecond) + (limit % util::kMillisecond != 0 ? 1 : 0);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(ms, 1L));
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.full)) {
    // libcurl's timer may fire a little before the context's own clock says
    // it is done, so the limit that was chosen tells whose time ran out.
    if ((rc == CURLE_OPERATION_TIMEDOUT && left <= own) || rc == CURLE_ABORTED_BY_CALLBACK) {
      return util::Fail(ctx.ErrorText());
    }
    return util::Fail(curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  return resp;
}

}  // namespace http
