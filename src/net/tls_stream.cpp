/*
 * Lets OpenSSL read and write a socket through a small custom BIO, and turns the outcome of each
 * OpenSSL call into done, wait for the socket, or error. The BIO callbacks mark a full or empty
 * socket as retryable, which is how classify tells a wait from a real error. Reads, writes and
 * handshake steps each clear the old error state, make one call and hand a failure to classify.
 * The waiting is left to the caller, which then calls again.
 */
#include "net/tls_stream.h"

#include "net/heap_trim.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace solvane {
namespace {

// The socket under OpenSSL, written with send(MSG_NOSIGNAL): a peer that
// has gone away is a write error, not a SIGPIPE for the process.
int socketFd(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool retryable(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int bioWrite(BIO* bio, const char* data, int len) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(socketFd(bio), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && retryable(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int len) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(socketFd(bio), data, static_cast<size_t>(len), 0);
  if (n < 0 && retryable(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and takes 0 as a failure, so a flush answers 1
// although nothing is buffered here.
long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH || cmd == BIO_CTRL_DUP ? 1 : 0; }

const BIO_METHOD* socketMethod() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "solvane socket");
    if (m) {
      BIO_meth_set_write(m, bioWrite);
      BIO_meth_set_read(m, bioRead);
      BIO_meth_set_ctrl(m, bioCtrl);
    }
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(Socket socket, asio::ssl::context& context)
    : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
  std::error_code ec;
  socket_.non_blocking(true, ec);
  BIO* bio = socketMethod() ? BIO_new(socketMethod()) : nullptr;
  // The destructor does not run when a constructor throws, so both objects are freed here; either
  // may be null, which both free calls accept.
  if (!ssl_ || !bio) {
    BIO_free(bio);
    SSL_free(ssl_);
    throw std::system_error(asio::error::no_memory, "cannot make a TLS connection");
  }
  // The BIO only borrows the descriptor: its method has no destroy callback, so SSL_free frees the
  // BIO and socket_ still closes the socket.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket_.native_handle())));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  // A retried write gathers the same bytes again into the buffer of the
  // thread it runs on; OpenSSL need not see the same address.
  SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

char* TlsStream::writeScratch() {
  // Shared by every stream on the thread, so the bytes last only until the next gathered write.
  thread_local char scratch[kWriteChunk];
  return scratch;
}

// Must directly follow the failed call on the same thread, since it reads OpenSSL's error queue
// and errno. The direction need not match the operation: a read may have to wait until the socket
// is writable.
bool TlsStream::classify(int r, std::error_code& ec, Socket::wait_type& wants) {
  int err = SSL_get_error(ssl_, r);
  switch (err) {
    case SSL_ERROR_WANT_READ:
      wants = Socket::wait_read;
      return true;
    case SSL_ERROR_WANT_WRITE:
      wants = Socket::wait_write;
      return true;
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;
      return false;
    case SSL_ERROR_SYSCALL:
      if (unsigned long e = ERR_get_error()) {
        ec = std::error_code(static_cast<int>(e), asio::error::get_ssl_category());
      } else if (errno != 0) {
        ec = std::error_code(errno, asio::error::get_system_category());
      } else {
        ec = asio::ssl::error::stream_truncated;  // the socket ended without a close_notify
      }
      return false;
    default: {
      unsigned long e = ERR_get_error();
      if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ec = asio::ssl::error::stream_truncated;
        return false;
      }
      ec = e ? std::error_code(static_cast<int>(e), asio::error::get_ssl_category())
             : std::error_code(asio::error::no_recovery);
      return false;
    }
  }
}

size_t TlsStream::read_some(const asio::mutable_buffer& buffer, std::error_code& ec) {
  ec.clear();
  // An error left by another connection on this thread would otherwise be taken for this call's.
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  int r = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &n);
  if (r == 1) return n;
  Socket::wait_type wants{};
  if (classify(r, ec, wants)) {
    readWants_ = wants;
    ec = asio::error::would_block;
    // The record buffer OpenSSL made to look for more input goes back
    // while the connection waits (kept when it holds input not yet read).
    SSL_free_buffers(ssl_);
  }
  return 0;
}

// False covers success and failure alike; ec tells them apart and stays untouched when the
// handshake succeeds.
bool TlsStream::handshakeStep(std::error_code& ec, Socket::wait_type& wants) {
  ERR_clear_error();
  errno = 0;
  int r = SSL_do_handshake(ssl_);
  if (r != 1 && classify(r, ec, wants)) return true;
  HeapTrimmer::Process().Note(socket_.get_executor());
  return false;
}

bool TlsStream::writeChunk(const char* data, size_t len, size_t& n, std::error_code& ec, Socket::wait_type& wants) {
  ERR_clear_error();
  errno = 0;
  int r = SSL_write_ex(ssl_, data, len, &n);
  if (r == 1) return true;
  n = 0;
  return !classify(r, ec, wants);
}

}  // namespace solvane
