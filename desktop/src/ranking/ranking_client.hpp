// The HTTP client of the ranking web service: base address, request URLs, one exchange per
// request, and the reply handling shared by the service commands.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/text_excerpt.hpp"

namespace uvo {

// The hosted ranking service's origin, used when RANKING_API_BASE is not set. A build setting
// (CMake cache variable UVO_RANKING_API_ORIGIN); the built-in fallback never resolves, so no
// usage data leaves the machine until a real service address is configured.
#ifndef UVO_RANKING_API_ORIGIN
#define UVO_RANKING_API_ORIGIN "https://ranking.uvo.invalid"
#endif
inline constexpr std::string_view kDefaultRankingApiBase = UVO_RANKING_API_ORIGIN;

// RANKING_API_BASE from the process environment when set and valid UTF-8, otherwise the
// default. Read again on every call; used exactly as given (no trimming, no slash handling).
std::string ranking_api_base();

// ranking_api_base() immediately followed by `path` (which carries its own query, if any).
std::string ranking_url(std::string_view path);

// `value` percent-encoded as one path segment: every byte but ASCII letters, digits, "-", "_"
// and "~" is written as %XX, so "/", "?", "#" and ".." cannot change the addressed resource.
std::string encode_path_segment(std::string_view value);

// True for the statuses 200 to 299.
bool is_success_status(long status);

// "404 Not Found"; a code without a standard reason phrase gives "599 <unknown status code>".
std::string status_text(long status);

// Time limits of every request, so that a service that accepts and never answers cannot hold a
// task forever.
struct RequestTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{30'000};
};
RequestTimeouts request_timeouts();
void set_request_timeouts(RequestTimeouts timeouts);  // for tests and tools

// A reply body longer than this is not read on: the exchange fails with a body error.
inline constexpr std::size_t kMaxReplyBodyBytes = 8 * 1024 * 1024;

// The outcome of one HTTP exchange.
struct HttpExchange {
  // Set when no response head arrived (unusable URL, name lookup, connection, TLS, protocol
  // or time-out failure): the client's description of the error.
  std::optional<std::string> send_error;
  long status = 0;
  std::string body;  // the raw bytes of the body
  // Set when the head arrived but the body could not be read whole.
  std::optional<std::string> body_error;
  bool body_too_large = false;  // the body passed kMaxReplyBodyBytes (body_error is set too)

  // The body as text for error messages and log lines: an excerpt in valid UTF-8; for a body
  // over the limit a note saying so; empty when it could not be read for another reason.
  std::string body_text() const {
    if (body_too_large) {
      return "(the body is larger than " + std::to_string(kMaxReplyBodyBytes) +
             " bytes and was not read)";
    }
    return body_error ? std::string() : text_excerpt(body);
  }
};

// Sends one request with its own client (no shared connection or cookie state). A body is sent
// as given with "Content-Type: application/json"; a redirect that turns the request into a GET
// (301 or 302 after a POST, any 303) drops both. Redirects are followed only within the
// origin (scheme, host and port) of the address that answered, at most 10 times; any other
// redirect answer is the reply. Blocks until the reply has been read or the time limit of the
// whole request ran out. Never throws for network conditions.
HttpExchange send_http_request(std::string_view method, const std::string& url,
                               std::optional<std::string_view> json_body);

// The decoded reply of a service command, or its error text.
struct ServiceReply {
  std::optional<nlohmann::json> value;  // objects keep their keys in ascending byte order
  std::string error;                    // set when !value

  bool ok() const { return value.has_value(); }
};

// The service call of the username, ranking and team commands: sends `method` to
// ranking_url(path) with `body` written compactly (GET: pass nullptr), and decodes a 2xx reply
// as one JSON document. Failures give "Network error: {e}", "Server error: {body}" or
// "Parse error: {e}"; quoted bodies and reader texts are cut to an excerpt.
ServiceReply request_json(std::string_view method, std::string_view path,
                          const nlohmann::json* body);

}  // namespace uvo
