// The ranking-service double as a program, for trying the widget by hand without the real
// service: it answers on 127.0.0.1 with sample replies until interrupted.
//
//   ranking_double_server [port] [--put-delay-ms N] [--put-error-page]
//   RANKING_API_BASE=http://127.0.0.1:<port> uvo-desktop
//
// --put-delay-ms holds every PUT (username and team changes) back for N ms, to try the widget
// against a slow service. --put-error-page answers every PUT with 502 and a proxy's HTML error
// page of about 6 KB, as a service behind a failing gateway would.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/ranking_double.hpp"

namespace {

// What a reverse proxy sends when the service behind it is down: a styled page, no JSON.
std::string gateway_error_page() {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>502 Bad Gateway</title>\n<style>\n";
  for (int i = 0; page.size() < 5000; ++i) {
    page += "  .error-frame-" + std::to_string(i) +
            " { margin: 0 auto; padding: 24px 32px; max-width: 720px; font-family: system-ui, "
            "sans-serif; color: #333; background: #fafafa; border: 1px solid #ddd; }\n";
  }
  page +=
      "</style>\n</head>\n<body>\n<div class=\"error-frame-0\">\n<h1>502 Bad Gateway</h1>\n"
      "<p>The proxy server received an invalid response from an upstream server while "
      "handling PUT /api/users/.../username. The upstream may be restarting; please try "
      "again in a few minutes.</p>\n<hr>\n<address>gateway/1.25.3 at 127.0.0.1</address>\n"
      "</div>\n</body>\n</html>\n";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the server's threads inherit the mask

  int port = 0;
  long put_delay_ms = 0;
  bool put_error_page = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--put-delay-ms" && i + 1 < argc) {
      put_delay_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--put-error-page") {
      put_error_page = true;
    } else if (!arg.empty() && arg.front() != '-') {
      port = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr,
                   "usage: ranking_double_server [port] [--put-delay-ms N] [--put-error-page]\n");
      return 2;
    }
  }

  uvo::test::RankingDouble service(port);
  // Any user, team or username call gets a user record that also names a team.
  const uvo::test::CannedReply user_record{
      200, R"({"user_hash":"sample","username":"sample","team_hash":"team-1",)"
           R"("team_name":"Sample Team","tier":{"tier":"Gold"},)"
           R"("metrics":{"weighted_score":1234.5},)"
           R"("ranks":{"weighted":{"rank":3,"percentile":12.5}}})"};
  service.reply(user_record);
  uvo::test::CannedReply put_reply = user_record;
  if (put_error_page) put_reply = {502, gateway_error_page(), "text/html"};
  put_reply.delay = std::chrono::milliseconds(put_delay_ms);
  service.reply_to_method("PUT", put_reply);
  service.reply_to("POST", "/api/sync",
                   {200, R"({"status":"ok","weighted_score":1234.5,"new_badges":["first-sync"]})"});
  service.reply_to("GET", "/api/leaderboard/weighted",
                   {200, R"({"entries":[)"
                         R"({"rank":1,"user_hash":"a","username":"ada","value":98765.4},)"
                         R"({"rank":2,"user_hash":"b","username":null,"value":54321},)"
                         R"({"rank":3,"user_hash":"sample","username":"sample","value":1234.5}],)"
                         R"("total_count":3})"});
  std::printf("RANKING_API_BASE=%s\n", service.base().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  for (const auto& request : service.requests()) {
    std::printf("%s %s %s\n", request.method.c_str(), request.target.c_str(), request.body.c_str());
  }
  return 0;
}
