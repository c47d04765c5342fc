// Line splitting: reads that cut lines anywhere, the line cap, the last line
// at the end of input, and input that must survive the reuse of the memory
// it was read into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/line_reader.h"

using namespace solvane;
using Status = LineReader::Status;

namespace {

struct Outcome {
  std::vector<std::string> lines;
  Status last = Status::More;
};

// Feeds each read from one scratch buffer that is overwritten before the
// next read, as the session's per-thread read chunk is. With holdEachLine
// the reader is also made to copy its unread input after every line, as
// the session does before it waits for anything but a read.
// A dropped line shows as "<dropped>" among the lines.
Outcome run(uint32_t cap, const std::vector<std::string>& reads, bool eof, bool holdEachLine,
            LineReader::OverLong overLong = LineReader::OverLong::End) {
  Outcome out;
  std::string chunk;
  auto drain = [&](LineReader& reader) {
    std::string_view line;
    while ((out.last = reader.Next(line)) == Status::Line || out.last == Status::Dropped) {
      out.lines.emplace_back(out.last == Status::Dropped ? std::string_view("<dropped>") : line);
      if (holdEachLine) {
        reader.Hold();
        chunk.assign(chunk.size(), '#');
      }
    }
  };
  LineReader reader(cap, overLong);
  for (const auto& r : reads) {
    chunk.assign(chunk.size(), '#');
    chunk = r;
    reader.Feed(chunk);
    drain(reader);
    if (out.last == Status::TooLong) return out;
  }
  if (eof) {
    chunk.assign(chunk.size(), '#');
    reader.MarkEof();
    drain(reader);
  }
  return out;
}

struct Case {
  const char* name;
  uint32_t cap;
  std::vector<std::string> reads;
  bool eof;
  std::vector<std::string> lines;
  Status last;
};

TEST(LineReader, SplitsReadsIntoLines) {
  const std::string long7(7, 'x');
  const Case cases[] = {
      {"one line, CRLF kept for the session to trim", 64, {"NICK a\r\n"}, false, {"NICK a\r"}, Status::More},
      {"bare LF", 64, {"NICK a\n"}, false, {"NICK a"}, Status::More},
      {"two lines in one read", 64, {"A\r\nB\n"}, false, {"A\r", "B"}, Status::More},
      {"a line split across reads", 64, {"PRIV", "MSG #a", " :hi\r\n"}, false, {"PRIVMSG #a :hi\r"}, Status::More},
      {"CR and LF in different reads", 64, {"A\r", "\nB\r\n"}, false, {"A\r", "B\r"}, Status::More},
      {"the end of one line and all of the next", 64, {"PI", "NG x\nPING y\nPI"}, false, {"PING x", "PING y"},
       Status::More},
      {"empty lines pass through", 64, {"\n\r\n"}, false, {"", "\r"}, Status::More},
      {"last line without LF at EOF", 64, {"A\nQUIT"}, true, {"A", "QUIT"}, Status::End},
      {"a last line split across reads at EOF", 64, {"QU", "IT"}, true, {"QUIT"}, Status::End},
      {"EOF right after a line feed", 64, {"A\n"}, true, {"A"}, Status::End},
      {"EOF with no input", 64, {}, true, {}, Status::End},
      {"a line filling the cap with its LF", 8, {long7 + "\n"}, false, {long7}, Status::More},
      {"a line one over the cap", 8, {long7 + "x\n"}, false, {}, Status::TooLong},
      {"partial input reaching the cap", 8, {long7 + "x"}, false, {}, Status::TooLong},
      {"partial input one under the cap waits", 8, {long7}, false, {}, Status::More},
      {"the cap counted across reads", 8, {"1234", "5678\n"}, false, {}, Status::TooLong},
      {"the cap counted per line, not per read", 8, {"1234\n1234\n1234\n"}, false, {"1234", "1234", "1234"},
       Status::More},
      {"a good line before a long one", 8, {"ok\n123456789"}, false, {"ok"}, Status::TooLong},
      {"an over-long last line at EOF", 8, {"12345678"}, true, {}, Status::TooLong},
  };
  for (bool hold : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hold ? " (held after each line)" : ""));
      auto out = run(c.cap, c.reads, c.eof, hold);
      EXPECT_EQ(out.lines, c.lines);
      EXPECT_EQ(out.last, c.last);
    }
  }
}

// Clients' readers skip an over-long line through its line feed and go on;
// nothing of it is kept while it lasts.
TEST(LineReader, DropsOverLongLinesWhenAsked) {
  const std::string long7(7, 'x');
  const Case cases[] = {
      {"a line filling the cap passes", 8, {long7 + "\n"}, false, {long7}, Status::More},
      {"one over the cap, in one read", 8, {long7 + "x\nPING\n"}, false, {"<dropped>", "PING"}, Status::More},
      {"a partial line reaching the cap waits for its end", 8, {long7 + "x"}, false, {}, Status::More},
      {"its end in a later read", 8, {"1234", "5678", "9abc", "d\nok\n"}, false, {"<dropped>", "ok"}, Status::More},
      {"its end in the next read's first byte", 8, {"12345678", "\nok\n"}, false, {"<dropped>", "ok"},
       Status::More},
      {"owned part plus a fed end over the cap", 8, {"1234", "5678\nok\n"}, false, {"<dropped>", "ok"},
       Status::More},
      {"a good line, a long one, a good one", 8, {"a\n123456789\nb\n"}, false, {"a", "<dropped>", "b"},
       Status::More},
      {"two long lines in a row", 8, {"123456789\n123456789", "\n"}, false, {"<dropped>", "<dropped>"},
       Status::More},
      {"EOF inside a long line", 8, {"123456789"}, true, {}, Status::End},
  };
  for (bool hold : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hold ? " (held after each line)" : ""));
      auto out = run(c.cap, c.reads, c.eof, hold, LineReader::OverLong::Drop);
      EXPECT_EQ(out.lines, c.lines);
      EXPECT_EQ(out.last, c.last);
    }
  }
  // A long line arriving in pieces: the reader holds none of it.
  LineReader reader(16, LineReader::OverLong::Drop);
  std::string_view line;
  std::string piece(64, 'z');
  for (int i = 0; i < 100; ++i) {
    reader.Feed(piece);
    ASSERT_EQ(reader.Next(line), Status::More);
    EXPECT_FALSE(reader.HoldsBuffer()) << i;
  }
  std::string tail = "z\nPING\n";
  reader.Feed(tail);
  EXPECT_EQ(reader.Next(line), Status::Dropped);
  ASSERT_EQ(reader.Next(line), Status::Line);
  EXPECT_EQ(line, "PING");
}

// An idle connection holds no read buffer: one exists only while a partial
// line waits for its end.
TEST(LineReader, HoldsABufferOnlyForAPartialLine) {
  const std::string partial(100, 'p');
  std::string chunk = "PING a\nPING b\n";
  LineReader reader(4096);
  std::string_view line;
  reader.Feed(chunk);
  ASSERT_EQ(reader.Next(line), Status::Line);
  ASSERT_EQ(reader.Next(line), Status::Line);
  ASSERT_EQ(reader.Next(line), Status::More);
  EXPECT_FALSE(reader.HoldsBuffer()) << "complete lines are read in place";

  chunk = "PRIVMSG #c :" + partial;
  reader.Feed(chunk);
  ASSERT_EQ(reader.Next(line), Status::More);
  EXPECT_TRUE(reader.HoldsBuffer());

  chunk = "\n";
  reader.Feed(chunk);
  ASSERT_EQ(reader.Next(line), Status::Line);
  EXPECT_EQ(line, "PRIVMSG #c :" + partial);
  ASSERT_EQ(reader.Next(line), Status::More);
  EXPECT_FALSE(reader.HoldsBuffer()) << "the buffer goes once the partial line is complete";
}

}  // namespace
