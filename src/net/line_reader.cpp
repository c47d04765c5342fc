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

LineReader::Status LineReader::tooLong(size_t fedEnd) {
  if (overLong_ == OverLong::End) return Status::TooLong;
  pos_ = static_cast<uint32_t>(buffer_.size());  // the owned part is all of this line
  compact();
  if (fedEnd != std::string_view::npos) {
    fed_.remove_prefix(fedEnd + 1);
    return Status::Dropped;
  }
  fed_ = {};
  skipping_ = true;
  return eof_ ? Status::End : Status::More;
}

LineReader::Status LineReader::Next(std::string_view& line) {
  if (skipping_) {
    // Input held meanwhile is looked at first.
    size_t nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      skipping_ = false;
      pos_ = static_cast<uint32_t>(nl + 1);
      return Status::Dropped;
    }
    pos_ = static_cast<uint32_t>(buffer_.size());
    compact();
    size_t fnl = fed_.find('\n');
    if (fnl == std::string_view::npos) {
      fed_ = {};
      return eof_ ? Status::End : Status::More;
    }
    skipping_ = false;
    fed_.remove_prefix(fnl + 1);
    return Status::Dropped;
  }
  size_t owned = buffer_.size() - pos_;
  if (owned > 0) {
    // Owned input comes before the fed bytes.
    size_t nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      if (nl + 1 - pos_ > cap_) {
        if (overLong_ == OverLong::End) return Status::TooLong;
        pos_ = static_cast<uint32_t>(nl + 1);
        return Status::Dropped;
      }
      line = std::string_view(buffer_).substr(pos_, nl - pos_);
      pos_ = static_cast<uint32_t>(nl + 1);
      return Status::Line;
    }
    // A partial line: its end may be in the fed bytes.
    size_t fnl = fed_.find('\n');
    if (fnl != std::string_view::npos) {
      if (owned + fnl + 1 > cap_) return tooLong(fnl);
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
      if (fnl + 1 > cap_) return tooLong(fnl);
      line = fed_.substr(0, fnl);
      fed_.remove_prefix(fnl + 1);
      return Status::Line;
    }
  }
  // No line feed in what is left.
  size_t left = owned + fed_.size();
  if (left >= cap_) return tooLong(std::string_view::npos);
  Hold();
  if (!eof_) return Status::More;
  if (left == 0) return Status::End;
  line = std::string_view(buffer_).substr(pos_);
  pos_ = static_cast<uint32_t>(buffer_.size());
  return Status::Line;
}

}  // namespace solvane
