// The ranking-service client against real HTTP servers on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ranking/ranking_client.hpp"
#include "support/ranking_double.hpp"

namespace uvo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns a reply into one string: the compact dump on success, otherwise the error text.
std::string outcome(const ServiceReply& reply) {
  return reply.ok() ? reply.value->dump() : reply.error;
}

class RankingClient : public ::testing::Test {
 protected:
  // Each test runs with these timeouts, and TearDown restores the defaults by passing an empty
  // value.
  void SetUp() override {
    set_request_timeouts({std::chrono::seconds(5), std::chrono::seconds(10)});
  }
  void TearDown() override { set_request_timeouts({}); }

  // Declared before base, so service is constructed first (members initialize in declaration
  // order) and base can read its address.
  test::RankingDouble service;
  test::ScopedApiBase base{service.base()};
};

TEST_F(RankingClient, RepliesAreJudgedByStatusThenDecoded) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string expected;
  } cases[] = {
      {200, R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":"\u00e9"}})", "application/json",
       R"({"a":{"c":"é","d":[{"y":2,"z":1}]},"b":1})"},
      {299, "null", "application/json", "null"},
      {201, " [1, 2.5] \r\n", "application/json", "[1,2.5]"},
      {404, "no such user", "text/plain", "Server error: no such user"},
      {500, "oops", "text/plain", "Server error: oops"},
      {599, "", "text/plain", "Server error: "},
      {302, "moved", "text/plain", "Server error: moved"},
      {404, "bad \xff byte", "text/plain", "Server error: bad \xEF\xBF\xBD byte"},
  };
  // Any 2xx body is decoded and dumped with sorted keys and decoded escapes, and whitespace around
  // it is allowed. Other statuses, including a 302 without a location, give "Server error: " plus
  // the body, with invalid bytes replaced.
  for (const auto& c : cases) {
    service.reply({c.status, c.body, c.content_type});
    EXPECT_EQ(outcome(request_json("GET", "/api/users/x", nullptr)), c.expected)
        << c.status << " " << c.body;
  }
}

TEST_F(RankingClient, SuccessBodiesThatAreNotOneJsonDocumentGiveParseErrors) {
  const char* bodies[] = {"",        "   ",      "<html><body>Hello</body></html>",
                          "{} {}",   "{\"a\":1", "\xEF\xBB\xBF{}",
                          "\"\xff\""};
  // The body type does not matter: a 2xx reply whose body is not exactly one valid JSON document
  // fails as a parse error. That covers empty or blank text, HTML, two documents, an unfinished
  // object, a BOM and invalid UTF-8.
  for (const char* body : bodies) {
    service.reply({200, body, "text/html"});
    const ServiceReply reply = request_json("GET", "/api/users/x", nullptr);
    ASSERT_FALSE(reply.ok()) << body;
    EXPECT_THAT(reply.error, StartsWith("Parse error: ")) << body;
  }
}

TEST_F(RankingClient, RequestCarriesMethodPathAndCompactSortedBody) {
  // The keys are given out of order; the body sent is compact with sorted keys and escaped quotes.
  const nlohmann::json body = {{"user_hash", "u"}, {"team_name", "T \"1\""}};
  ASSERT_TRUE(request_json("POST", "/api/teams", &body).ok());
  ASSERT_TRUE(request_json("PUT", "/api/users/u/username", &body).ok());
  ASSERT_TRUE(
      request_json("GET", "/api/leaderboard/weighted?scope=individual&limit=50", nullptr).ok());
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/teams");
  EXPECT_EQ(requests[0].body, R"({"team_name":"T \"1\"","user_hash":"u"})");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target, "/api/leaderboard/weighted?scope=individual&limit=50");
  EXPECT_EQ(requests[2].body, "");
}

TEST_F(RankingClient, BaseAddressIsReadAtEveryRequestAndUsedExactly) {
  {
    test::ScopedApiBase slash(service.base() + "/");
    // A trailing slash on the base is not trimmed, so the path is joined as written and the double
    // slash reaches the server.
    EXPECT_EQ(ranking_url("/api/sync"), service.base() + "//api/sync");
    ASSERT_TRUE(request_json("GET", "/api/users/x", nullptr).ok());
    EXPECT_EQ(service.requests().back().target, "//api/users/x");
  }
  {
    test::ScopedApiBase unset(std::nullopt);
    // With the base unset, the default is used.
    EXPECT_EQ(ranking_api_base(), kDefaultRankingApiBase);
  }
  {
    test::ScopedApiBase not_utf8(std::string("http://127.0.0.1:1/\xff"));
    // A base that is not UTF-8 also falls back to the default.
    EXPECT_EQ(ranking_api_base(), kDefaultRankingApiBase);
  }
  // Leaving each scope restores the fixture's base.
  EXPECT_EQ(ranking_api_base(), service.base());
}

TEST_F(RankingClient, UnusableAddressesAreNetworkErrors) {
  // An unparseable address, a closed port, and the file and ftp schemes all fail before any
  // request reaches the service.
  const std::string bases[] = {"not a url", "http://127.0.0.1:1", "file:///etc", "ftp://127.0.0.1"};
  for (const auto& address : bases) {
    test::ScopedApiBase base_override(address);
    EXPECT_THAT(outcome(request_json("GET", "/api/users/x", nullptr)),
                StartsWith("Network error: "))
        << address;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RankingClient, BodyCutShortCountsAsUnreadable) {
  // The head promises 100 body bytes, but only 5 follow before the connection ends.
  const std::string head_then_eof = "Content-Length: 100\r\nContent-Type: text/plain\r\n\r\nshort";
  {
    test::RawReplyServer failing("HTTP/1.1 500 Internal Server Error\r\n" + head_then_eof);
    test::ScopedApiBase base_override(failing.base());
    // The short body is dropped, so the server error carries an empty body.
    EXPECT_EQ(outcome(request_json("GET", "/api/users/x", nullptr)), "Server error: ");
    const HttpExchange exchange = send_http_request("GET", ranking_url("/x"), std::nullopt);
    EXPECT_FALSE(exchange.send_error);
    EXPECT_EQ(exchange.status, 500);
    EXPECT_TRUE(exchange.body_error);
    EXPECT_EQ(exchange.body_text(), "");
  }
  {
    test::RawReplyServer succeeding("HTTP/1.1 200 OK\r\n" + head_then_eof);
    test::ScopedApiBase base_override(succeeding.base());
    EXPECT_THAT(outcome(request_json("GET", "/api/users/x", nullptr)), StartsWith("Parse error: "));
  }
}

TEST_F(RankingClient, BodiesStopAtTheCapAndQuotedBodiesAreExcerpts) {
  // The quoted string is exactly kMaxReplyBodyBytes bytes, and is accepted.
  const std::string at_cap = "\"" + std::string(kMaxReplyBodyBytes - 2, 'a') + "\"";
  service.reply({200, at_cap});
  ServiceReply reply = request_json("GET", "/api/users/x", nullptr);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.value->get_ref<const std::string&>().size(), kMaxReplyBodyBytes - 2);

  // One byte over the cap; the error messages here name 8388608 bytes.
  service.reply({200, at_cap + " "});
  EXPECT_EQ(outcome(request_json("GET", "/api/users/x", nullptr)),
            "Parse error: error reading response body: the body is larger than 8388608 bytes");
  // For a failure status an oversized body is not read at all.
  service.reply({500, at_cap + " ", "text/plain"});
  EXPECT_EQ(outcome(request_json("GET", "/api/users/x", nullptr)),
            "Server error: (the body is larger than 8388608 bytes and was not read)");

  // The error keeps the 1000 characters before the line break and marks the rest with an ellipsis.
  service.reply({404, std::string(1000, 'x') + "\nmore", "text/plain"});
  EXPECT_EQ(outcome(request_json("GET", "/api/users/x", nullptr)),
            "Server error: " + std::string(1000, 'x') + "\u2026");
  // An unterminated 5000-character string: the parse error stays under 1100 characters, so it does
  // not echo the whole body.
  service.reply({200, "[\"" + std::string(5000, 'x')});
  reply = request_json("GET", "/api/users/x", nullptr);
  EXPECT_THAT(reply.error, StartsWith("Parse error: "));
  EXPECT_LT(reply.error.size(), 1100u);
}

TEST_F(RankingClient, RedirectsAreFollowedOnlyWithinTheOrigin) {
  test::RankingDouble elsewhere;
  // In a location, {port} stands for the port of the service that answers the redirect.
  struct Case {
    int status;
    std::string location;
    std::string expected;
    std::vector<std::string> requests;  // method and target of each request the service got
  } cases[] = {
      {307,
       "http://127.0.0.1:{port}/api/here",
       R"({"from":"POST"})",
       {"POST /api/sync", "POST /api/here"}},
      {308, "/api/here", R"({"from":"POST"})", {"POST /api/sync", "POST /api/here"}},
      {303, "/api/here", R"({"from":"GET"})", {"POST /api/sync", "GET /api/here"}},
      {302, "/api/here", R"({"from":"GET"})", {"POST /api/sync", "GET /api/here"}},
      {301, "/api/here", R"({"from":"GET"})", {"POST /api/sync", "GET /api/here"}},
      {307, elsewhere.base() + "/api/sync", "Server error: moved", {"POST /api/sync"}},
      {301, "http://localhost:{port}/api/here", "Server error: moved", {"POST /api/sync"}},
      {302, "https://127.0.0.1:{port}/api/here", "Server error: moved", {"POST /api/sync"}},
  };
  const nlohmann::json body = {{"user_hash", "secret"}};
  // By reference, because {port} is replaced in the case itself; 6 is the length of "{port}".
  for (Case& c : cases) {
    test::RankingDouble origin;
    test::ScopedApiBase base_override(origin.base());
    if (const auto at = c.location.find("{port}"); at != std::string::npos) {
      c.location.replace(at, 6, std::to_string(origin.port()));
    }
    // 307 and 308 repeat the POST with its body, while 301, 302 and 303 become a GET without body
    // or content type. Another port, the host name localhost, or the https scheme count as another
    // origin: no redirect is made, and the 3xx body comes back as a server error.
    origin.reply_to("POST", "/api/sync", {c.status, "moved", "text/plain", c.location});
    origin.reply_to("POST", "/api/here", {200, R"({"from":"POST"})"});
    origin.reply_to("GET", "/api/here", {200, R"({"from":"GET"})"});
    EXPECT_EQ(outcome(request_json("POST", "/api/sync", &body)), c.expected) << c.location;
    std::vector<std::string> seen;
    for (const auto& request : origin.requests()) {
      seen.push_back(request.method + " " + request.target);
      if (request.method == "POST") {
        EXPECT_EQ(request.body, R"({"user_hash":"secret"})");
      }
      // The body's type goes with the body: a GET made of the POST carries neither.
      EXPECT_EQ(request.content_type, request.method == "POST" ? "application/json" : "")
          << c.status << " " << request.method;
    }
    EXPECT_EQ(seen, c.requests) << c.status << " " << c.location;
  }
  // The other origin never got a request, so the body with the user hash stayed within the origin.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(RankingClient, ServiceThatNeverAnswersTimesOut) {
  test::SilentServer silent;
  test::ScopedApiBase base_override(silent.base());
  // The second limit is cut to 300 ms; "imeout" matches either capitalization of the word.
  set_request_timeouts({std::chrono::seconds(5), std::chrono::milliseconds(300)});
  const ServiceReply reply = request_json("GET", "/api/users/x", nullptr);
  EXPECT_THAT(reply.error, StartsWith("Network error: "));
  EXPECT_THAT(reply.error, HasSubstr("imeout"));
}

TEST(StatusText, StandardReasonPhraseOrUnknown) {
  // Known codes get their standard reason phrase, and codes without one get the unknown marker.
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  // Success means 200 through 299 inclusive.
  EXPECT_TRUE(is_success_status(200));
  EXPECT_TRUE(is_success_status(299));
  EXPECT_FALSE(is_success_status(199));
  EXPECT_FALSE(is_success_status(300));
}

TEST(PathSegment, EncodesEverythingThatCouldChangeTheAddressedResource) {
  // Letters, digits, '-', '~' and '_' stay as they are. Dots, slashes, '?', '#', '%', spaces and
  // each UTF-8 byte become uppercase %XX, so ".." cannot act as a parent segment.
  EXPECT_EQ(encode_path_segment("3f2a9c1e-0b7d-4e5f-8a6b-1c2d3e4f5a6b"),
            "3f2a9c1e-0b7d-4e5f-8a6b-1c2d3e4f5a6b");
  EXPECT_EQ(encode_path_segment("../a/b?c#d"), "%2E%2E%2Fa%2Fb%3Fc%23d");
  EXPECT_EQ(encode_path_segment("a b%\xc3\xa9~_"), "a%20b%25%C3%A9~_");
  EXPECT_EQ(encode_path_segment(""), "");
}

}  // namespace
}  // namespace uvo
