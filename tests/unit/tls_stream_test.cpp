// The server's TLS stream over a real loopback connection: bulk data both
// ways through socket buffers kept small, so that writes must wait and be
// retried while a read is waiting, and the end of a connection that sends
// no close_notify.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/tls_stream.h"
#include "temp_dir.h"
#include "tls_cert.h"
#include "tls_context.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// Bytes that show a lost, repeated or reordered piece.
std::string pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + seed + i / 251) % 26);
  return out;
}

// A blocking OpenSSL client on fd: writes `send` in uneven pieces, then reads
// `expect` bytes, then closes the socket without a close_notify.
void runClient(int fd, const std::string& send, size_t expect, std::string& received, bool& handshook) {
  timeval tv{5, 0};  // a stall fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  handshook = SSL_connect(ssl) == 1;
  if (handshook) {
    for (size_t at = 0, piece = 1; at < send.size(); at += piece, piece = piece * 3 % 9001 + 1) {
      piece = std::min(piece, send.size() - at);
      if (SSL_write(ssl, send.data() + at, static_cast<int>(piece)) <= 0) break;
    }
    char buf[4096];
    while (received.size() < expect) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
}

TEST(TlsStream, BulkBothWaysArrivesWholeAndTheEndWithoutCloseNotifyIsATruncation) {
  TempDir dir;
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("c.pem"), dir.File("k.pem")));
  std::string error;
  auto context = NewTlsContext(dir.File("c.pem"), dir.File("k.pem"), error);
  ASSERT_TRUE(context) << error;

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(acceptor.local_endpoint().port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  asio::ip::tcp::socket accepted = acceptor.accept();
  accepted.set_option(asio::socket_base::send_buffer_size(4096));
  TlsStream stream(std::move(accepted), *context);

  const std::string up = pattern(300'000, 1), down = pattern(1'000'000, 2);
  std::string clientGot, serverGot;
  bool handshook = false;
  std::thread client(runClient, fd, std::cref(up), down.size(), std::ref(clientGot), std::ref(handshook));

  // The reply as many short lines, the way an output queue hands them over.
  std::vector<asio::const_buffer> lines;
  for (size_t at = 0; at < down.size(); at += 97) lines.emplace_back(down.data() + at, std::min<size_t>(97, down.size() - at));
  std::error_code handshakeError, writeError, endError;
  size_t written = 0;
  char chunk[16384];
  std::function<void()> readMore = [&] {
    std::error_code ec;
    for (;;) {
      size_t n = stream.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      serverGot.append(chunk, n);
    }
    if (ec == asio::error::would_block) {
      stream.async_wait_read([&](std::error_code wait) {
        if (wait) endError = wait; else readMore();
      });
    } else {
      endError = ec;
    }
  };
  stream.async_handshake(asio::ssl::stream_base::server, [&](std::error_code ec) {
    handshakeError = ec;
    if (ec) return;
    asio::async_write(stream, lines, [&](std::error_code ec, size_t n) {
      writeError = ec;
      written = n;
    });
    readMore();
  });
  io.run_for(std::chrono::seconds(20));
  client.join();

  ASSERT_TRUE(handshook);
  EXPECT_FALSE(handshakeError) << handshakeError.message();
  EXPECT_FALSE(writeError) << writeError.message();
  EXPECT_EQ(written, down.size());
  EXPECT_TRUE(clientGot == down) << "client got " << clientGot.size() << " of " << down.size() << " bytes";
  EXPECT_TRUE(serverGot == up) << "server got " << serverGot.size() << " of " << up.size() << " bytes";
  EXPECT_EQ(endError, asio::ssl::error::stream_truncated) << endError.message();
}

}  // namespace
