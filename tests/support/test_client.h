#pragma once
// A blocking IRC test client over loopback: send lines, wait for lines.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace solvane::testing {

using namespace std::chrono_literals;

// The last line of a barrier whose PONG did not come.
inline const std::string kNoPong = "<no PONG>";

class TestClient {
 public:
  // With tls, runs a TLS handshake (no certificate check) before any line.
  explicit TestClient(uint16_t port, bool tls = false);
  // Takes over a connected plain socket (one a test's listener accepted).
  static std::unique_ptr<TestClient> Adopt(int fd);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& line);  // appends CR LF
  void SendRaw(const std::string& bytes);
  // Every wait below stretches its timeout under the sanitizers (Slow).
  // The next line (without CR LF), or nullopt on timeout or closed connection.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 2000ms);
  // Reads until a line matches the whole regex; returns it, or "" after the
  // timeout. Skipped() holds the lines passed over by the last Expect,
  // Quiet or WaitClosed.
  std::string Expect(const std::string& pattern, std::chrono::milliseconds timeout = 2000ms);
  // Every line read up to and including the first that equals last; on a
  // timeout, the lines read so far (without last).
  std::vector<std::string> LinesUntil(const std::string& last, std::chrono::milliseconds timeout = 2000ms);
  // A barrier: sends PING with a fresh token and reads up to its PONG (a
  // client's ":server PONG ..." or a link's "PONG server ..."). The
  // session answers its lines in order, and a line for this client is
  // queued when it is sent, so the lines returned are everything queued for
  // this client before the server handled the PING. When the PONG does not
  // come, the lines read so far followed by kNoPong.
  std::vector<std::string> Barrier(std::chrono::milliseconds timeout = 2000ms);
  // Succeeds when the barrier finds no line before its PONG; the failure
  // names the lines it found (Skipped() holds them too). To show that a
  // command of another client reached nobody, pass the barrier on that
  // client first: its PONG means the command has been handled.
  ::testing::AssertionResult Quiet(std::chrono::milliseconds timeout = 2000ms);
  // True when the server closes the connection within the timeout.
  bool WaitClosed(std::chrono::milliseconds timeout = 3000ms);
  // Registers with NICK/USER and waits for the end of the welcome burst.
  bool Register(const std::string& nick, const std::string& user = "user");
  void Close();
  const std::vector<std::string>& Skipped() const { return skipped_; }

 private:
  TestClient() = default;
  // Reads into buf: >0 bytes, 0 nothing yet (try again after poll), <0 closed.
  long receive(char* buf, size_t size);

  int fd_ = -1;
  ssl_ctx_st* tlsContext_ = nullptr;
  ssl_st* tls_ = nullptr;
  std::string buffer_;
  bool eof_ = false;
  std::vector<std::string> skipped_;
  int barriers_ = 0;
};

}  // namespace solvane::testing
