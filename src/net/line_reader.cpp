#include "net/line_reader.h"

namespace solvane {

// Drops what has been read from the owned buffer, and the buffer itself
// once nothing is left in it.
void LineReader::compact() {
  if (pos_ == buffer_.size()) {
    std::string().swap(buffer_);
    pos_ = 0;
  } else if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

void LineReader::Feed(std::string_view bytes) {
  if (!fed_.empty()) Hold();
  fed_ = bytes;
}

void LineReader::Hold() {
  compact();
  buffer_.append(fed_);
  fed_ = {};
}

LineReader::Status LineReader::Next(std::string_view& line) {
  size_t owned = buffer_.size() - pos_;
  if (owned > 0) {
    // Owned input comes before the fed bytes.
    size_t nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      if (nl + 1 - pos_ > cap_) return Status::TooLong;
      line = std::string_view(buffer_).substr(pos_, nl - pos_);
      pos_ = static_cast<uint32_t>(nl + 1);
      return Status::Line;
    }
    // A partial line: its end may be in the fed bytes.
    size_t fnl = fed_.find('\n');
    if (fnl != std::string_view::npos) {
      if (owned + fnl + 1 > cap_) return Status::TooLong;
      compact();
      buffer_.append(fed_.substr(0, fnl));
      fed_.remove_prefix(fnl + 1);
      line = buffer_;
      pos_ = static_cast<uint32_t>(buffer_.size());
      return Status::Line;
    }
  } else {
    compact();
    size_t fnl = fed_.find('\n');
    if (fnl != std::string_view::npos) {
      if (fnl + 1 > cap_) return Status::TooLong;
      line = fed_.substr(0, fnl);
      fed_.remove_prefix(fnl + 1);
      return Status::Line;
    }
  }
  // No line feed in what is left.
  size_t left = owned + fed_.size();
  if (left >= cap_) return Status::TooLong;
  Hold();
  if (!eof_) return Status::More;
  if (left == 0) return Status::End;
  line = std::string_view(buffer_).substr(pos_);
  pos_ = static_cast<uint32_t>(buffer_.size());
  return Status::Line;
}

}  // namespace solvane
