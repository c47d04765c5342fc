#pragma once
// TlsStream: a server-side TLS connection over a non-blocking TCP socket,
// with OpenSSL reading and writing the socket itself.
//
// Memory: an idle connection holds only its SSL object. OpenSSL releases
// its record buffers between records (the context sets
// SSL_MODE_RELEASE_BUFFERS), and this stream keeps no buffer of its own:
// reads go into the caller's memory, writes are gathered into a buffer of
// the calling thread's. (A stream over an in-memory BIO pair keeps four
// record-sized buffers for every connection, idle or not.)
//
// Threads: not thread-safe. The handshake, the reads and the writes of one
// stream run on the connection's loop; a read may wait while a write runs,
// as OpenSSL allows on a non-blocking socket.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstring>
#include <system_error>

namespace solvane {

class TlsStream {
 public:
  using Socket = asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;

  TlsStream(Socket socket, asio::ssl::context& context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  Socket& next_layer() { return socket_; }

  // Reads what OpenSSL can decrypt without waiting: the bytes read, or an
  // error (would_block: wait with async_wait_read and try again; eof: the
  // peer closed properly; stream_truncated: the socket ended without it).
  size_t read_some(const asio::mutable_buffer& buffer, std::error_code& ec);
  // Waits for what the last read_some needs of the socket.
  template <typename Token>
  auto async_wait_read(Token&& token) {
    return socket_.async_wait(readWants_, std::forward<Token>(token));
  }

  // The server side of the handshake: void(std::error_code).
  template <typename Token>
  auto async_handshake(asio::ssl::stream_base::handshake_type, Token&& token) {
    return asio::async_compose<Token, void(std::error_code)>(
        [this](auto& self, std::error_code ec = {}) {
          if (!ec) {
            Socket::wait_type wants{};
            if (handshakeStep(ec, wants)) {
              socket_.async_wait(wants, std::move(self));
              return;
            }
          }
          self.complete(ec);
        },
        token, socket_);
  }

  // Writes some of the buffers (at most one gathered chunk):
  // void(std::error_code, size_t); for asio::async_write.
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(std::error_code, size_t)>(
        [this, buffers](auto& self, std::error_code ec = {}) {
          size_t n = 0;
          if (!ec) {
            Socket::wait_type wants{};
            if (!writeGathered(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers), n, ec,
                               wants)) {
              socket_.async_wait(wants, std::move(self));
              return;
            }
          }
          self.complete(ec, n);
        },
        token, socket_);
  }

 private:
  // After a failed SSL call that returned r: true when it must wait for the
  // socket (wants says how), else false with ec set.
  bool classify(int r, std::error_code& ec, Socket::wait_type& wants);
  // One step of the handshake: true when it must wait for the socket.
  bool handshakeStep(std::error_code& ec, Socket::wait_type& wants);
  // One SSL_write of the buffers' first bytes, gathered: false when it must
  // wait for the socket, else true with n or ec set. A retry after the
  // wait gathers the same bytes again (the buffers are unchanged until it
  // completes), as OpenSSL asks of a write it could not finish.
  template <typename It>
  bool writeGathered(It begin, It end, size_t& n, std::error_code& ec, Socket::wait_type& wants) {
    char* scratch = writeScratch();
    size_t len = 0;
    for (It it = begin; it != end && len < kWriteChunk; ++it) {
      asio::const_buffer b(*it);
      size_t take = std::min(b.size(), kWriteChunk - len);
      std::memcpy(scratch + len, b.data(), take);
      len += take;
    }
    if (len == 0) return true;
    return writeChunk(scratch, len, n, ec, wants);
  }
  bool writeChunk(const char* data, size_t len, size_t& n, std::error_code& ec, Socket::wait_type& wants);

  // One TLS record's payload: a gathered write never spans two records.
  static constexpr size_t kWriteChunk = 16384;
  static char* writeScratch();

  Socket socket_;
  SSL* ssl_;
  Socket::wait_type readWants_ = Socket::wait_read;
};

}  // namespace solvane
