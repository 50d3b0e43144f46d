#include "ranking/ranking_client.hpp"

#include <curl/curl.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "common/ascii.hpp"
#include "common/json_value.hpp"

namespace uvo {
namespace {

constexpr int kMaxRedirects = 10;

std::atomic<std::int64_t> g_connect_timeout_ms{RequestTimeouts{}.connect.count()};
std::atomic<std::int64_t> g_total_timeout_ms{RequestTimeouts{}.total.count()};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What the transfer callbacks see: whether the final response head is complete, and the body,
// which stops being read once it would pass kMaxReplyBodyBytes.
struct Transfer {
  bool head_complete = false;
  bool too_large = false;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->head_complete = false;
    transfer->body.clear();  // the body of a followed redirect is not the answer
  } else if (line == "\r\n" || line == "\n") {
    transfer->head_complete = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > kMaxReplyBodyBytes - transfer->body.size()) {
    transfer->too_large = true;
    return 0;  // ends the transfer: nothing more is read
  }
  transfer->body.append(data, length);
  return length;
}

// GET and POST by their own options, so that a 303 can turn a POST into a GET; other methods by
// name. Every method but GET sends a body, an empty one when none is given.
void set_method(CURL* curl, const std::string& method, std::optional<std::string_view> body) {
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  const std::string_view text = body.value_or(std::string_view());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.data() ? text.data() : "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.c_str());
}

// What is left of the request's time limit, at least 1 ms (0 would mean no limit at all).
long remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<long>(std::max<std::int64_t>(left.count(), 1));
}

// Scheme, host and port of an address (the port filled in from the scheme when not written).
std::optional<std::string> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
      return std::nullopt;
    origin.append(ascii_lower(text)).push_back(' ');
    curl_free(text);
  }
  return origin;
}

// The address a redirect answer leads to, when it is followed: only within the origin of the
// address that answered, so the request and its body never reach another host or port, nor
// the same host over another scheme (no downgrade from https to http).
std::optional<std::string> followed_redirect(CURL* curl, long status, const std::string& from) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return std::nullopt;
  }
  char* target = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) {
    return std::nullopt;
  }
  const std::string to = target;
  const auto from_origin = origin_of(from);
  if (!from_origin || origin_of(to) != from_origin) return std::nullopt;
  return to;
}

// A 303 turns any request into a GET, a 301 or 302 turns a POST into one; 307 and 308 repeat it.
std::string method_after_redirect(const std::string& method, long status) {
  if (status == 303 || ((status == 301 || status == 302) && method == "POST")) return "GET";
  return method;
}

// The detail may quote what the server sent.
std::string describe_curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) text.append(": ").append(text_excerpt(detail));
  return text;
}

// The standard reason phrases of the registered status codes.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string ranking_api_base() {
  const char* value = std::getenv("RANKING_API_BASE");
  if (value && simdjson::validate_utf8(value, std::strlen(value))) return value;
  return std::string(kDefaultRankingApiBase);
}

std::string ranking_url(std::string_view path) {
  return ranking_api_base().append(path);
}

std::string encode_path_segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                            byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

bool is_success_status(long status) {
  return status >= 200 && status <= 299;
}

std::string status_text(long status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  }
  return std::to_string(status) + " <unknown status code>";
}

RequestTimeouts request_timeouts() {
  return {std::chrono::milliseconds(g_connect_timeout_ms.load()),
          std::chrono::milliseconds(g_total_timeout_ms.load())};
}

void set_request_timeouts(RequestTimeouts timeouts) {
  g_connect_timeout_ms.store(timeouts.connect.count());
  g_total_timeout_ms.store(timeouts.total.count());
}

HttpExchange send_http_request(std::string_view method, const std::string& url,
                               std::optional<std::string_view> json_body) {
  init_curl_once();
  HttpExchange exchange;
  std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
  if (!handle) {
    exchange.send_error = "the HTTP client could not be created";
    return exchange;
  }
  CURL* curl = handle.get();
  char error_detail[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  const RequestTimeouts timeouts = request_timeouts();
  const auto deadline = std::chrono::steady_clock::now() + timeouts.total;

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
  // Only web addresses: a base address naming another scheme (file:, ftp:, ...) is refused.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  if (json_body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    // No "Expect: 100-continue" pause before larger bodies.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
  }

  std::string current_url = url;
  std::string current_method(method);
  CURLcode result = CURLE_OK;
  long status = 0;
  for (int redirects = 0;; ++redirects) {
    set_method(curl, current_method, json_body);
    // A redirect that made a GET of the request dropped its body, and the body's type with it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, current_method == "GET" ? nullptr : headers.get());
    curl_easy_setopt(curl, CURLOPT_URL, current_url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remaining_ms(deadline));
    transfer = Transfer{};
    error_detail[0] = '\0';
    result = curl_easy_perform(curl);
    status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || redirects == kMaxRedirects) break;
    const std::optional<std::string> target = followed_redirect(curl, status, current_url);
    if (!target) break;
    current_url = *target;
    current_method = method_after_redirect(current_method, status);
  }

  if (result != CURLE_OK && !(transfer.head_complete && status != 0)) {
    exchange.send_error =
        "error sending request for url (" + url + "): " + describe_curl_error(result, error_detail);
    return exchange;
  }
  exchange.status = status;
  exchange.body = std::move(transfer.body);
  if (transfer.too_large) {
    exchange.body.clear();
    exchange.body_too_large = true;
    exchange.body_error = "error reading response body: the body is larger than " +
                          std::to_string(kMaxReplyBodyBytes) + " bytes";
  } else if (result != CURLE_OK) {
    exchange.body_error =
        "error reading response body: " + describe_curl_error(result, error_detail);
  }
  return exchange;
}

ServiceReply request_json(std::string_view method, std::string_view path,
                          const nlohmann::json* body) {
  ServiceReply reply;
  std::optional<std::string> body_text;
  if (body) body_text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const HttpExchange exchange = send_http_request(method, ranking_url(path), body_text);
  if (exchange.send_error) {
    reply.error = "Network error: " + *exchange.send_error;
    return reply;
  }
  if (!is_success_status(exchange.status)) {
    reply.error = "Server error: " + exchange.body_text();
    return reply;
  }
  if (exchange.body_error) {
    reply.error = "Parse error: " + *exchange.body_error;
    return reply;
  }
  // A byte-order mark is not JSON; the reader would otherwise skip it silently.
  if (exchange.body.starts_with("\xEF\xBB\xBF")) {
    reply.error = "Parse error: error decoding response body: expected value at line 1 column 1";
    return reply;
  }
  try {
    reply.value = read_json_value(exchange.body);
  } catch (const JsonValueError& e) {
    reply.error = std::string("Parse error: error decoding response body: ") + e.what();
  }
  return reply;
}

}  // namespace uvo
