#pragma once
// Splitting a connection's input into lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace solvane {

// Cuts received bytes into lines at each line feed (a CR before it stays in
// the line; the session trims it). Bytes fed in are only looked at, not
// copied: a copy is made only of a partial line (or, on Hold, of unread
// input), and that buffer is freed once it is used up, so an idle
// connection holds no read buffer.
class LineReader {
 public:
  enum class Status {
    Line,     // `line` holds the next line, without its line feed
    More,     // no complete line: feed more input (or MarkEof)
    TooLong,  // a line reaches the cap: the connection should end
    End,      // end of input and nothing left
  };

  // cap: the longest line accepted, its line feed counted (4096 for
  // clients, 8192 for server links). Input that reaches it without a line
  // feed is too long as well.
  explicit LineReader(uint32_t cap) : cap_(cap) {}

  // Bytes just received; they must stay valid until Next returns More, or
  // until Hold. Call only after Next returned More (or before the first).
  void Feed(std::string_view bytes);
  // The peer closed its side: the rest is the last line, line feed or not.
  void MarkEof() { eof_ = true; }
  // Copies the input not yet read out of the fed bytes, so that their
  // memory may be reused (before the caller waits for anything else).
  void Hold();

  // The next line. It stays valid until the next call on this reader.
  Status Next(std::string_view& line);

  // True while a buffer of its own is held (a partial line, held input).
  bool HoldsBuffer() const { return buffer_.capacity() > std::string().capacity(); }

 private:
  void compact();

  std::string buffer_;     // owned input; buffer_[pos_..] is not yet read
  uint32_t pos_ = 0;
  const uint32_t cap_;
  std::string_view fed_;   // borrowed input not yet read
  bool eof_ = false;
};

}  // namespace solvane
