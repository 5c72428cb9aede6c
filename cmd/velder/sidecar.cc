/*
 * Asks the sidecar over HTTP for a verdict on one event text and turns every outcome into a
 * classification. classify posts the text as JSON and passes the answer to decode, which checks
 * the type of each member through the member helper. Transport and decoding errors do not reach
 * the caller as errors: failed folds them into a verdict with the action "?", so a replay goes on
 * without the sidecar.
 */
#include "sidecar.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "http/client.h"
#include "util/context.h"
#include "util/text.h"

namespace velder {
namespace {

// The action must not be empty, because the report reads an empty one as "no verdict". Replay
// stores this result per signature like any other, so a failed pattern is not asked about again in
// that run.
classification failed(std::string err) {
  classification c;
  c.Action = "?";
  c.Err = std::move(err);
  return c;
}

using Json = nlohmann::json;

// Member `key` of the answer object, nullptr when it is missing or null; an
// error when it holds a value that `is` rejects.
util::Result<const Json*> member(const Json& j, const char* key, bool (Json::*is)() const noexcept,
                                 const char* want) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  if (!((*it).*is)()) {
    return util::Fail(std::string("decode verdict: member \"") + key + "\" is " + it->type_name() +
                      ", want " + want);
  }
  return &*it;
}

// Decodes the first JSON value of body into a verdict; text after that value
// is not looked at.
util::Result<classification> decode(const std::string& body) {
  Json j;
  try {
    std::istringstream in(body);
    in >> j;
  } catch (const Json::exception& e) {
    // `what` points into the exception's own text, so it is valid only inside this handler; the
    // error below copies it.
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (size_t close = what.find("] "); !what.empty() && what[0] == '[' && close != what.npos) {
      what.remove_prefix(close + 2);
    }
    return util::Fail("decode verdict: " + std::string(what));
  }
  // Without this check an answer such as [] would seem to have no members and would decode to an
  // empty verdict instead of an error.
  if (!j.is_object()) {
    return util::Fail(std::string("decode verdict: answer is ") + j.type_name() + ", want object");
  }
  auto action = member(j, "action", &Json::is_string, "string");
  if (!action) return std::unexpected(action.error());
  auto confidence = member(j, "confidence", &Json::is_number, "number");
  if (!confidence) return std::unexpected(confidence.error());
  auto cached = member(j, "cached", &Json::is_boolean, "boolean");
  if (!cached) return std::unexpected(cached.error());
  auto error = member(j, "error", &Json::is_string, "string");
  if (!error) return std::unexpected(error.error());

  classification c;
  // Each result holds a pointer, null for an absent member, in which case the field keeps its
  // default.
  if (*action) c.Action = (*action)->get<std::string>();
  if (*confidence) c.Confidence = (*confidence)->get<double>();
  if (*cached) c.Cached = (*cached)->get<bool>();
  if (*error) c.Err = (*error)->get<std::string>();
  return c;
}

}  // namespace

void WriteJson(util::JsonWriter* w, const classification& c) {
  w->BeginObject();
  w->Key("action"), w->String(c.Action);
  w->Key("confidence"), w->Double(c.Confidence);
  w->Key("cached"), w->Bool(c.Cached);
  // The comma makes both calls one statement under the `if`. Split without braces, the value would
  // be written even when its key is not.
  if (!c.Err.empty()) w->Key("error"), w->String(c.Err);
  w->EndObject();
}

classification classify(std::string_view base, std::string_view text) {
  std::string body = "{\"text\":";
  // Escapes the text, which may hold quotes or control characters from logged messages.
  util::AppendJsonString(&body, text);
  body += "}";
  // A base with or without a trailing slash gives the same address.
  std::string url = std::string(util::TrimRight(base, '/')) + "/classify";

  // The context sets no deadline, so this timeout is what bounds the call, and the replay waits
  // for it.
  http::Client client(http::ClientOptions{.timeout = kSidecarTimeout});
  util::Result<http::Response> resp =
      client.Post(util::Context::Background(), url, {{"Content-Type", "application/json"}}, body);
  if (!resp) return failed(resp.error().text);
  util::Result<classification> c = decode(resp->body);
  if (!c) return failed(c.error().text);
  return *std::move(c);
}

// Serves both as the sidecar's input and as the event text in the report. Absent parts are left
// out: a span with only a status and a route gives "Service: api | Kind: span | Status: 500 |
// Route: /x".
std::string ostrevinText(const features::Event& e) {
  std::string out = "Service: ";
  out += e.Service.view();
  out += " | Kind: ";
  out += e.Kind.view();
  if (!e.SpanName.empty()) out += " | Title: ", out += e.SpanName.view();
  if (!e.Message.empty()) out += " | Message: ", out += e.Message.view();
  if (e.StatusCode > 0) out += " | Status: " + std::to_string(e.StatusCode);
  if (!e.Route.empty()) out += " | Route: ", out += e.Route.view();
  return out;
}

}  // namespace velder
