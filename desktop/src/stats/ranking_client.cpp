/*
 * Talks JSON to a ranking web service through libcurl. request_json joins a base address, taken
 * from the environment when valid, with a path, serializes the optional body and hands both to
 * send_http_request, which runs one blocking transfer and returns the status, the body and either
 * a send error or a body error. request_json then checks for network, server and parse failures in
 * that order before parsing the JSON. Timeouts are process-wide atomics read once per request, so
 * set_request_timeouts affects only requests started after it.
 */
#include "stats/ranking_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace uvo {
namespace {

// Milliseconds, seeded from the RequestTimeouts defaults and atomic so other threads may change
// them while requests run; the two are stored and loaded separately, so a reader can see one new
// value beside one old.
std::atomic<std::int64_t> g_connect_timeout_ms{RequestTimeouts{}.connect.count()};
std::atomic<std::int64_t> g_total_timeout_ms{RequestTimeouts{}.total.count()};

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Reads the first byte unconditionally, so `bytes` must not be empty; both callers loop only
  // while their view is non-empty.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The narrowed second-byte ranges reject overlong forms and code points past U+10FFFF: E0 80 80
  // fails because low is A0, and F4 90 80 80 fails because high is 8F.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead == 0xED) length = 3, high = 0x9F;  // no surrogates
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else return 0;
  // The size test comes before reading byte(1), so a sequence cut off at the end, such as a lone
  // C3, yields 0 instead of reading past the view.
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// An empty view is valid, and the loop stops at the first sequence that does not decode.
bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = utf8_sequence_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

// curl_global_init must run before any easy handle is made and must not run concurrently, so
// whichever thread sends first does it exactly once.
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

// What the transfer callbacks see: whether the final response head is complete, and the body.
struct Transfer {
  bool head_complete = false;
  std::string body;
};

// curl calls this once per header line, including the status line of each interim or redirect
// response. A new status line starts a fresh head and drops any earlier body, and the blank line
// ending a head marks it complete. Returning anything other than size * count makes curl abort the
// transfer.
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

// Appends each chunk as it arrives; returning a different count would abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

std::string describe_curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) text.append(": ").append(detail);
  return text;
}

}  // namespace

// The override is used only when it decodes as UTF-8; otherwise the built-in default applies.
std::string ranking_api_base() {
  const char* value = std::getenv("RANKING_API_BASE");
  if (value && is_valid_utf8(value)) return value;
  return std::string(kDefaultRankingApiBase);
}

// The path is appended verbatim with no separator added, so it must carry its own leading slash
// and already-encoded segments.
std::string ranking_url(std::string_view path) { return ranking_api_base().append(path); }

// Keeps ASCII letters, digits, '-', '_' and '~' and turns every other byte into %XX with uppercase
// hex, including '.' and '/'. For example, "a b.c" becomes "a%20b%2Ec", and the UTF-8 pair C3 A9
// becomes "%C3%A9".
std::string encode_path_segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~';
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

// Only 2xx counts as success.
bool is_success_status(long status) { return status >= 200 && status <= 299; }

std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 425: reason = "Too Early"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  // Codes missing from the table still get their number, for example 299 gives "299 <unknown
  // status code>".
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

std::string body_as_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = utf8_sequence_length(bytes);
    if (length == 0) {
      // Each byte that starts no valid sequence becomes U+FFFD and decoding resumes at the next
      // byte, so C3 28 becomes U+FFFD followed by "(". The reserve is only a hint, since each bad
      // byte grows to three.
      text.append("\xEF\xBF\xBD");
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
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
  // The unique_ptr runs curl_easy_cleanup on every return path below.
  std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
  if (!handle) {
    exchange.send_error = "the HTTP client could not be created";
    return exchange;
  }
  CURL* curl = handle.get();
  // Zeroed so that describe_curl_error sees an empty detail when curl writes none; it must outlive
  // curl_easy_perform.
  char error_detail[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  const std::string method_text(method);
  // Read once, so the whole transfer uses one pair of timeout values.
  const RequestTimeouts timeouts = request_timeouts();

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
  // Only web addresses: a base address naming another scheme (file:, ftp:, ...) is refused.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed up to ten times, and only to http or https targets.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  // `transfer` lives on this stack frame until after curl_easy_perform, and both callbacks receive
  // it.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  // The header list must stay alive until the transfer ends; the unique_ptr frees it on every
  // return.
  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  if (json_body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    // No "Expect: 100-continue" pause before larger bodies.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  }
  // GET and POST by their own options, so a followed 303 turns into a GET as it should; other
  // methods by name. Every method but GET sends a body, an empty one when none is given.
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    const std::string_view body = json_body.value_or(std::string_view());
    // An empty optional gives a null data pointer, so "" is passed instead. curl reads these bytes
    // during perform, so the caller's body must outlive the call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data() ? body.data() : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // method_text is a local std::string so that its c_str stays valid through curl_easy_perform.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A failure after a complete final head with a status, such as a timeout midway through the
  // body, still returns the status and the partial body with body_error set. A failure before that
  // point is a send error, and no status is reported.
  if (result != CURLE_OK && !(transfer.head_complete && status != 0)) {
    exchange.send_error = "error sending request for url (" + url + "): " + describe_curl_error(result, error_detail);
    return exchange;
  }
  exchange.status = status;
  exchange.body = std::move(transfer.body);
  if (result != CURLE_OK) {
    exchange.body_error = "error reading response body: " + describe_curl_error(result, error_detail);
  }
  return exchange;
}

// A null `body` sends no JSON: GET goes without a body, and other methods send an empty one.
ServiceReply request_json(std::string_view method, std::string_view path, const nlohmann::json* body) {
  ServiceReply reply;
  std::optional<std::string> body_text;
  // error_handler_t::replace substitutes invalid UTF-8 in strings instead of throwing during
  // serialization.
  if (body) body_text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const HttpExchange exchange = send_http_request(method, ranking_url(path), body_text);
  if (exchange.send_error) {
    reply.error = "Network error: " + *exchange.send_error;
    return reply;
  }
  if (!is_success_status(exchange.status)) {
    // A non-2xx status is reported as a server error even when the body also failed to arrive
    // completely.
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
    // Any parse failure becomes a "Parse error" reply instead of an exception; an empty 2xx body,
    // such as a 204 reply, therefore yields a parse error.
    reply.value = nlohmann::json::parse(exchange.body);
  } catch (const nlohmann::json::exception& e) {
    reply.error = std::string("Parse error: error decoding response body: ") + e.what();
  }
  return reply;
}

}  // namespace uvo
