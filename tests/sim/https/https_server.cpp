/*
 * Serves scripted HTTPS replies on the loopback interface from one background thread, and makes
 * the P-256 certificates such a server needs. The constructor prepares the TLS context and the
 * listening socket before it starts the thread, so a client may connect as soon as it returns.
 * serve() takes connections one after another, and handle() carries each through handshake,
 * request, handler and reply. The request list is shared with other threads under a mutex, and an
 * atomic flag ends the loops when the destructor wants to join. Failed set-up aborts the process;
 * a failed handshake, read or write only ends that connection.
 */
#include "sim/https/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

template <class T, void (*Free)(T*)>
struct freer {
  void operator()(T* p) const { Free(p); }
};
using keyPtr = std::unique_ptr<EVP_PKEY, freer<EVP_PKEY, EVP_PKEY_free>>;
using certPtr = std::unique_ptr<X509, freer<X509, X509_free>>;
using bioPtr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;

// A fixture that cannot set itself up has nothing to test.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test HTTPS server: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// write must return 1 for success, as OpenSSL's PEM writers do; any other result aborts.
std::string pemOf(const std::function<int(BIO*)>& write) {
  bioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("write PEM");
  char* data = nullptr;
  // data points into the BIO's own buffer, so the string has to be built before bio is destroyed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads pem in place without copying it, so the string must outlive the BIO.
bioPtr readBIO(const std::string& pem) {
  return bioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

keyPtr readKey(const std::string& pem) {
  keyPtr key(PEM_read_bio_PrivateKey(readBIO(pem).get(), nullptr, nullptr, nullptr));
  if (!key) fail("read key");
  return key;
}

certPtr readCertificate(const std::string& pem) {
  certPtr cert(PEM_read_bio_X509(readBIO(pem).get(), nullptr, nullptr, nullptr));
  if (!cert) fail("read certificate");
  return cert;
}

// value is in OpenSSL's configuration syntax. "hash" is computed from the subject's public key and
// "keyid" from the issuer's certificate, so the key must be set before this is called; without an
// issuer the certificate stands in as its own.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext || X509_add_ext(cert, ext, -1) != 1) fail("add extension");
  // X509_add_ext stores a duplicate, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey; self-signed when issuer is
// null. A CA certificate when subjectAltNames is empty.
TLSIdentity makeIdentity(const std::string& name, X509* issuer, EVP_PKEY* issuerKey,
                         const std::string& subjectAltNames) {
  // Counts across all identities of the process, so that two certificates of one issuer differ in
  // serial number.
  static long serial = 1;
  keyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("generate key");
  certPtr cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago until a day from now, so a clock that runs slightly behind still
  // accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(cert.get(), key.get());
  addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (subjectAltNames.empty()) {
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), issuer, NID_basic_constraints, "CA:FALSE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    // Copies the issuer's subject key identifier, which the CA certificate received when it was
    // made here.
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
    addExtension(cert.get(), issuer, NID_subject_alt_name, subjectAltNames);
  }
  // The signature covers everything set above, so it comes last. X509_sign returns the signature's
  // size, and 0 on failure.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) == 0) fail("sign");
  TLSIdentity identity;
  identity.certificatePEM = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  identity.keyPEM = pemOf(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return identity;
}

// Gives up at the first write that fails; an empty string succeeds without a write.
bool writeAll(SSL* ssl, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

// No issuer, no issuer key and no alternative names select the self-signed CA branch of
// makeIdentity.
TestCA::TestCA(const std::string& name) : self_(makeIdentity(name, nullptr, nullptr, "")) {}

// Only PEM text is kept, so the CA is parsed again for each call. subjectAltNames must not be
// empty, or makeIdentity would produce another CA certificate.
TLSIdentity TestCA::issue(const std::string& subjectAltNames) const {
  certPtr cert = readCertificate(self_.certificatePEM);
  keyPtr key = readKey(self_.keyPEM);
  return makeIdentity("tessapad test server", cert.get(), key.get(), subjectAltNames);
}

// extraHeaders is empty or whole header lines, each with its own CRLF, since the blank line that
// ends the head is appended right behind it.
HTTPReply Reply(int status, std::string body, const std::string& extraHeaders) {
  HTTPReply reply;
  reply.head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
  // Moved only now, because the Content-Length above needed body.size().
  reply.body = std::move(body);
  return reply;
}

HTTPReply Redirect(int status, const std::string& location, std::string body) {
  return Reply(status, std::move(body), "Location: " + location + "\r\n");
}

HTTPSServer::HTTPSServer(const TLSIdentity& identity, HTTPHandler handler, int port, TLSCeiling ceiling)
    : handler_(std::move(handler)) {
  // A client that hangs up mid-reply must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  certPtr cert = readCertificate(identity.certificatePEM);
  keyPtr key = readKey(identity.keyPEM);
  // The context takes its own references to both, so cert and key may be freed when the
  // constructor ends.
  if (!ctx || SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    fail("server context");
  }
  // At OpenSSL's usual security level the old protocols can be refused even when the version range
  // allows them, hence level 0. The minimum is lowered too, as a system configuration may have
  // raised it above the ceiling.
  if (ceiling != TLSCeiling::any) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, ceiling == TLSCeiling::tls10 ? TLS1_VERSION : TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  context_ = ctx;

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  // getsockname writes the bound address back, which is how port 0 turns into a real port number.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses listener_ and context_ without a lock.
  thread_ = std::thread([this] { serve(); });
}

// The thread uses the socket and the context, so both are released only after the join. An idle
// server stops within one 20 ms poll; a silent client can hold it for the two-second read timeout.
HTTPSServer::~HTTPSServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string HTTPSServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy made under the lock, so a test can walk through it while the server goes on
// recording.
std::vector<HTTPRequest> HTTPSServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HTTPSServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The timeout bounds how long stop_ goes unnoticed; a timeout and an interrupted poll both
    // lead back to the loop's test.
    if (poll(&p, 1, 20) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    close(connection);
  }
}

void HTTPSServer::handle(int connection) {
  // Without this limit a client that connects and stays silent would block the only serving
  // thread. It applies to the handshake's reads too.
  timeval patience{2, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::unique_ptr<SSL, freer<SSL, SSL_free>> ssl(SSL_new(static_cast<SSL_CTX*>(context_)));
  SSL_set_fd(ssl.get(), connection);
  if (SSL_accept(ssl.get()) != 1) {
    // OpenSSL's error queue belongs to the thread, and leftovers would be mistaken for errors of
    // the next connection.
    ERR_clear_error();
    return;
  }
  HTTPRequest request;
  char buffer[4096];
  // Reads up to the blank line or about 64 KiB. A request body is not awaited, but bytes that
  // arrive together with the headers stay in head.
  while (request.head.find("\r\n\r\n") == std::string::npos && request.head.size() < 65536) {
    const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    request.head.append(buffer, static_cast<std::size_t>(n));
  }
  // A client that hung up before asking for anything made no request.
  if (request.head.find("\r\n\r\n") == std::string::npos) return;
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the two characters from 4,
  // "/a".
  const std::size_t start = request.head.find(' ');
  const std::size_t end = request.head.find(' ', start + 1);
  if (start != std::string::npos && end != std::string::npos) request.target = request.head.substr(start + 1, end - start - 1);
  {
    // Recorded before the handler runs, so a client that has its reply is already listed. The lock
    // ends first, which lets a handler call requests() without deadlock.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const HTTPReply reply = handler_(request);
  // The delay is slept in 5 ms slices, so that a long one cannot hold up the destructor.
  const auto until = std::chrono::steady_clock::now() + reply.delay;
  while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (writeAll(ssl.get(), reply.head + reply.body) && reply.endless) {
    // 16384 bytes is the most one TLS record carries.
    const std::string filler(16384, 'x');
    while (!stop_ && writeAll(ssl.get(), filler)) {
    }
  }
  // Sends the closing alert, by which a client tells a finished reply from a connection cut short.
  SSL_shutdown(ssl.get());
  ERR_clear_error();
}

// The context gets no settings of its own, so the version range comes from OpenSSL's defaults and
// configuration. A client context does not verify certificates by default, so an unknown CA does
// not spoil the answer. A failed connect gives "" as well.
std::string DefaultClientProtocol(int port) {
  std::unique_ptr<SSL_CTX, freer<SSL_CTX, SSL_CTX_free>> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) fail("client context");
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string protocol;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::unique_ptr<SSL, freer<SSL, SSL_free>> ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) == 1) {
      protocol = SSL_get_version(ssl.get());
      // A request of nothing, so that the server's thread moves on.
      SSL_shutdown(ssl.get());
    }
  }
  ERR_clear_error();
  // SSL_set_fd leaves the descriptor with its caller, so freeing the SSL object has not closed it.
  if (fd >= 0) close(fd);
  return protocol;
}

}  // namespace sim
