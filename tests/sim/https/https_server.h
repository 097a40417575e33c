// A small HTTPS server on 127.0.0.1 for tests, with certificates made on
// the spot: a certificate authority and server certificates for chosen
// names, so a test can trust, distrust or mismatch them at will. Each
// connection carries one request; a handler decides the raw reply.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// A certificate with its private key, both PEM.
struct TLSIdentity {
  std::string certificatePEM;
  std::string keyPEM;
};

// A certificate authority that signs server certificates.
class TestCA {
 public:
  explicit TestCA(const std::string& name);
  const std::string& certificatePEM() const { return self_.certificatePEM; }
  // A server certificate whose subject alternative names are the given
  // entries in OpenSSL's form ("IP:127.0.0.1", "DNS:localhost").
  TLSIdentity issue(const std::string& subjectAltNames) const;

 private:
  TLSIdentity self_;
};

struct HTTPRequest {
  std::string head;  // request line and headers as received
  std::string target;  // the path of the request line
};

struct HTTPReply {
  std::string head;  // status line and headers, the blank line included
  std::string body;
  // After the body, keep sending bytes until the client goes away.
  bool endless = false;
  // Before anything is sent.
  std::chrono::milliseconds delay{0};
};

// A complete reply with a Content-Length that matches the body.
HTTPReply Reply(int status, std::string body, const std::string& extraHeaders = "");
// A redirect to location, with the body a web server puts beside it (none
// by default).
HTTPReply Redirect(int status, const std::string& location, std::string body = "");

using HTTPHandler = std::function<HTTPReply(const HTTPRequest&)>;

// The newest protocol a server speaks; an old one comes with the security
// level that lets it and its ciphers through.
enum class TLSCeiling { any, tls10, tls11 };

class HTTPSServer {
 public:
  // port 0: one the system picks.
  HTTPSServer(const TLSIdentity& identity, HTTPHandler handler, int port = 0, TLSCeiling ceiling = TLSCeiling::any);
  ~HTTPSServer();
  HTTPSServer(const HTTPSServer&) = delete;
  HTTPSServer& operator=(const HTTPSServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  std::vector<HTTPRequest> requests() const;

 private:
  void serve();
  void handle(int connection);

  HTTPHandler handler_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HTTPRequest> requests_;
  std::thread thread_;
};

// The protocol a client with this process's default OpenSSL settings agrees
// on with the server at 127.0.0.1:port ("TLSv1.1"), or "" when the
// handshake fails: what the system's configuration would allow.
std::string DefaultClientProtocol(int port);

}  // namespace sim
