// Loopback stand-ins for the ranking web service, for tests that talk to it over real HTTP.
// Header-only on purpose: only the tests that include it pay for cpp-httplib.
//
//  - RankingDouble: a cpp-httplib server on 127.0.0.1 that answers every request with the
//    canned reply of its method and path (or the default one) and records what it received.
//  - SilentServer: accepts connections (the kernel completes them) and never answers.
//  - RawReplyServer: answers every connection with fixed bytes, then closes it; for replies an
//    HTTP server library would not produce (a body cut short).
//  - ScopedApiBase: points RANKING_API_BASE at a double for the lifetime of the object.
#pragma once

#include "support/scoped_env.hpp"

// The flags Debian's libcpp-httplib was built with; the header's types depend on them.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace uvo::test {

struct CannedReply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::string location = {};           // a Location header when not empty
  std::chrono::milliseconds delay{0};  // how long the reply is held back, for a slow service
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent, percent-encoding untouched
  std::string body;
  std::string content_type;
};

class RankingDouble {
 public:
  // `port` 0 takes any free port.
  explicit RankingDouble(int port = 0) {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      CannedReply reply;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back({request.method, request.target, request.body,
                             request.get_header_value("Content-Type")});
        const auto found = replies_.find(request.method + " " + request.path);
        const auto by_method = method_replies_.find(request.method);
        reply = found != replies_.end()              ? found->second
                : by_method != method_replies_.end() ? by_method->second
                                                     : default_reply_;
      }
      if (on_request_) on_request_();
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      response.status = reply.status;
      if (!reply.location.empty()) response.set_header("Location", reply.location);
      response.set_content(reply.body, reply.content_type.c_str());
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                      : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("ranking double: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RankingDouble() {
    server_.stop();
    thread_.join();
  }
  RankingDouble(const RankingDouble&) = delete;
  RankingDouble& operator=(const RankingDouble&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The reply to every request without a reply of its own.
  void reply(CannedReply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    default_reply_ = std::move(reply);
  }
  // The reply to `method` on the decoded `path` (without query), e.g. ("GET", "/api/users/x").
  void reply_to(const std::string& method, const std::string& path, CannedReply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    replies_[method + " " + path] = std::move(reply);
  }
  // The reply to every `method` request without a reply of its own path.
  void reply_to_method(const std::string& method, CannedReply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    method_replies_[method] = std::move(reply);
  }
  // Runs on the server's thread inside every request, before the reply goes out.
  void on_request(std::function<void()> hook) { on_request_ = std::move(hook); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  CannedReply default_reply_;
  std::map<std::string, CannedReply> replies_;
  std::map<std::string, CannedReply> method_replies_;
  std::vector<RecordedRequest> requests_;
  std::function<void()> on_request_;
};

// Opens a listening socket on 127.0.0.1 with a port of the kernel's choice into `fd`; gives the
// port.
inline int listen_on_loopback(int& fd, int backlog, const char* who) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
  }
  return ntohs(address.sin_port);
}

// A listening socket on 127.0.0.1 that never accepts: connections complete in the kernel's
// backlog, requests are sent, and no byte ever comes back. Closing it resets them.
class SilentServer {
 public:
  SilentServer() { port_ = listen_on_loopback(fd_, 128, "silent server"); }
  ~SilentServer() { close(); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Answers each connection with `raw_reply` once the request head has arrived, then closes it.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string raw_reply) : reply_(std::move(raw_reply)) {
    port_ = listen_on_loopback(fd_, 16, "raw server");
    thread_ = std::thread([this] { serve(); });
  }
  ~RawReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
    thread_.join();
    ::close(fd_);
  }
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string received;
      char buffer[4096];
      while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
      }
      ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::shutdown(client, SHUT_RDWR);
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Sets RANKING_API_BASE (or unsets it, for nullopt) and restores the old value at the end.
class ScopedApiBase : public ScopedEnv {
 public:
  explicit ScopedApiBase(const std::optional<std::string>& value)
      : ScopedEnv("RANKING_API_BASE", value) {}
};

}  // namespace uvo::test
