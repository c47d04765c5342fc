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
    Dropped,  // (OverLong::Drop) an over-long line was skipped to its end
    End,      // end of input and nothing left
  };
  // What a line reaching the cap does: end the input (server links), or
  // get skipped through its line feed without being kept (clients, who are
  // told), so the buffer never grows past the cap.
  enum class OverLong : uint8_t { End, Drop };

  // cap: the longest line accepted, its line feed counted (4096 for
  // clients, 8192 for server links). Input that reaches it without a line
  // feed is too long as well.
  explicit LineReader(uint32_t cap, OverLong overLong = OverLong::End) : cap_(cap), overLong_(overLong) {}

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
  // An over-long line: TooLong, or (Drop) the skipping of it, with fedEnd
  // the index of its line feed in the fed bytes (npos: not seen yet).
  Status tooLong(size_t fedEnd);

  std::string buffer_;     // owned input; buffer_[pos_..] is not yet read
  uint32_t pos_ = 0;
  const uint32_t cap_;
  std::string_view fed_;   // borrowed input not yet read
  const OverLong overLong_;
  bool eof_ = false;
  bool skipping_ = false;  // inside an over-long line, up to its line feed
};

}  // namespace solvane
