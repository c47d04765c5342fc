#include "net/output_queue.h"

#include <sys/socket.h>

#include <cerrno>

#include "util/format.h"

namespace solvane {

thread_local const OutputQueue* OutputQueue::gathering_ = nullptr;
thread_local std::vector<OutputQueue::Batch::Entry>* OutputQueue::activeBatch_ = nullptr;

namespace {

// Lines handed to one direct write; the rest waits for the next.
constexpr int kMaxIov = 64;

bool retryable(long result) { return result == -EAGAIN || result == -EWOULDBLOCK || result == -EINTR; }

}  // namespace

OutputQueue::OutputQueue(Owner owner) : owner_(std::move(owner)) {}

OutputQueue::Pushed OutputQueue::Push(const SharedLine& line, Write write) {
  std::unique_lock lock(mu_);
  if (closed_) return Pushed::Closed;
  if (!accepting_ || failed_) return Pushed::Dropped;
  if (unwritten_ + line->size() > owner_.cap) {
    bool first = failLocked();
    lock.unlock();
    if (first) report(Sprintf("send queue over %d bytes", owner_.cap), LineText(line));
    return Pushed::Dropped;
  }
  pending_.push_back(line);
  unwritten_ += line->size();
  if (writing_) return Pushed::Queued;  // the running writer takes the line along
  writing_ = true;                      // this caller is the writer now
  if (write == Write::Later || gathering_ == this || !owner_.tryWrite) {
    lock.unlock();
    postFlush(true);
  } else if (activeBatch_) {
    lock.unlock();
    activeBatch_->push_back({owner_.keepAlive(), this});
  } else {
    writeNow(lock);
  }
  return Pushed::Queued;
}

// One non-blocking write from the calling thread. The batch is this
// writer's own from the swap on: a concurrent overflow or close only clears
// pending_, never the bytes being written.
void OutputQueue::writeNow(std::unique_lock<std::mutex>& lock) {
  if (failed_ || closing_ || pending_.empty()) {
    lock.unlock();
    postFlush(false);
    return;
  }
  batch_.swap(pending_);
  size_t offset = headOffset_;
  headOffset_ = 0;
  directWriting_ = true;
  lock.unlock();

  iovec iov[kMaxIov];
  int count = 0;
  for (const auto& line : batch_) {
    if (count == kMaxIov) break;
    size_t skip = count == 0 ? offset : 0;
    iov[count].iov_base = const_cast<char*>(line->data() + skip);
    iov[count].iov_len = line->size() - skip;
    ++count;
  }
  long result = owner_.tryWrite(iov, count);

  lock.lock();
  directWriting_ = false;
  bool first = false;
  SharedLine failedLine;
  if (result < 0 && !retryable(result)) {
    first = failLocked();
    if (first) failedLine = batch_.front();
  }
  if (failed_)
    batch_.clear();  // an overflow meanwhile dropped the rest as well
  else
    putBackLocked(offset, result > 0 ? static_cast<size_t>(result) : 0);
  // The writer executor takes over what is left (waiting until the socket
  // takes more), and a close waiting for this write.
  bool idle = !closing_ && (failed_ || pending_.empty());
  if (idle) writing_ = false;
  lock.unlock();
  if (first) report(std::error_code(static_cast<int>(-result), std::system_category()).message(), LineText(failedLine));
  if (!idle) postFlush(false);
}

void OutputQueue::putBackLocked(size_t offset, size_t written) {
  unwritten_ -= written;
  size_t i = 0;
  for (size_t left = written; i < batch_.size(); ++i) {
    size_t rest = batch_[i]->size() - offset;
    if (left < rest) {
      offset += left;
      break;
    }
    left -= rest;
    offset = 0;
  }
  if (i < batch_.size()) {
    // In front of whatever was queued during the write: order holds.
    pending_.insert(pending_.begin(), std::make_move_iterator(batch_.begin() + static_cast<std::ptrdiff_t>(i)),
                    std::make_move_iterator(batch_.end()));
    headOffset_ = offset;
  }
  batch_.clear();
}

void OutputQueue::postFlush(bool direct) {
  asio::post(owner_.writer, [keep = owner_.keepAlive(), this, direct] { flush(direct); });
}

// The writer on the writer executor: everything queued in one write, until
// nothing is. An asynchronous write only when the socket is full (or cannot
// be written directly).
void OutputQueue::flush(bool direct) {
  std::unique_lock lock(mu_);
  if (failed_ || pending_.empty() || (closing_ && SteadyClock::now() >= closeDeadline_)) {
    // An idle connection keeps no output buffers.
    if (pending_.empty() && pending_.capacity() > 8) std::vector<SharedLine>().swap(pending_);
    if (batch_.capacity() > 8) std::vector<SharedLine>().swap(batch_);
    if (buffers_.capacity() > 8) std::vector<asio::const_buffer>().swap(buffers_);
    writing_ = false;
    bool close = closing_;
    lock.unlock();
    if (close) runClose();
    return;
  }
  if (direct && owner_.tryWrite && !closing_) {
    writeNow(lock);
    return;
  }
  batch_.swap(pending_);
  size_t offset = headOffset_;
  headOffset_ = 0;
  asyncWriting_ = true;
  writeStarted_ = SteadyClock::now();
  lock.unlock();
  buffers_.clear();
  for (const auto& line : batch_) buffers_.emplace_back(asio::buffer(*line));
  buffers_.front() += offset;
  armTimer();
  owner_.startWrite(buffers_);
}

void OutputQueue::WriteDone(const std::error_code& ec, size_t bytes) {
  std::unique_lock lock(mu_);
  asyncWriting_ = false;
  if (ec) {
    // A write cut short by the owner's close is no failure of its own.
    bool first = !closed_ && failLocked();
    SharedLine failedLine = first && !batch_.empty() ? batch_.front() : nullptr;
    batch_.clear();
    writing_ = false;
    bool close = closing_;
    lock.unlock();
    if (first) report(ec.message(), failedLine ? LineText(failedLine) : std::string_view());
    if (close) runClose();
    return;
  }
  if (!failed_ && !closed_) unwritten_ -= bytes;
  batch_.clear();
  lock.unlock();
  flush(false);
}

bool OutputQueue::failLocked() {
  if (failed_) return false;
  failed_ = true;
  accepting_ = false;
  pending_.clear();
  headOffset_ = 0;
  unwritten_ = 0;
  return true;
}

void OutputQueue::report(std::string_view error, std::string_view line) {
  if (owner_.onFailure) owner_.onFailure(error, line);
}

size_t OutputQueue::QueuedBytes() const {
  std::lock_guard lock(mu_);
  return unwritten_;
}

void OutputQueue::StopAccepting() {
  std::lock_guard lock(mu_);
  accepting_ = false;
}

void OutputQueue::Close(SteadyClock::time_point deadline, std::function<void()> close) {
  bool now;
  {
    std::lock_guard lock(mu_);
    if (closing_ || closed_) return;
    accepting_ = false;
    closing_ = true;
    closeDeadline_ = deadline;
    close_ = std::move(close);
    // A failed output has nothing left to deliver; a stuck write is cut off.
    now = !writing_ || failed_;
  }
  if (now)
    runClose();
  else
    armTimer();
}

void OutputQueue::runClose() {
  std::function<void()> close;
  {
    std::lock_guard lock(mu_);
    // A write from another thread is on the socket: its writer hands over
    // to the writer executor when done, and that closes.
    if (!closing_ || closed_ || directWriting_) return;
    closed_ = true;
    pending_.clear();
    unwritten_ = 0;
    close = std::move(close_);
  }
  ++timerGeneration_;
  if (timer_) timer_->cancel();
  timerArmed_ = false;
  if (close) close();
}

// One timer per queue, armed for the earliest of the running write's
// deadline and the close deadline. Writes that start while it is armed for
// an earlier deadline do not re-arm it: when it fires it looks at the write
// running then.
void OutputQueue::armTimer() {
  auto at = SteadyClock::time_point::max();
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (asyncWriting_ && !failed_) at = writeStarted_ + owner_.writeTimeout;
    if (closing_) at = std::min(at, closeDeadline_);
  }
  if (at == SteadyClock::time_point::max()) return;
  if (timerArmed_ && timerAt_ <= at) return;
  timerArmed_ = true;
  timerAt_ = at;
  uint64_t generation = ++timerGeneration_;
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(owner_.writer);
  timer_->expires_at(at);
  timer_->async_wait([keep = owner_.keepAlive(), this, generation](const std::error_code& ec) {
    if (ec || generation != timerGeneration_) return;
    timerArmed_ = false;
    onTimer();
  });
}

void OutputQueue::onTimer() {
  auto now = SteadyClock::now();
  bool first = false, closeDue;
  SharedLine stuckLine;
  {
    std::lock_guard lock(mu_);
    if (asyncWriting_ && !failed_ && now - writeStarted_ >= owner_.writeTimeout) {
      first = failLocked();
      if (!batch_.empty()) stuckLine = batch_.front();
    }
    closeDue = closing_ && (failed_ || now >= closeDeadline_);
  }
  // The owner's failure handling ends the connection; the close cuts the
  // stuck write off.
  if (first) report("i/o timeout", stuckLine ? LineText(stuckLine) : std::string_view());
  if (closeDue)
    runClose();
  else
    armTimer();
}

OutputQueue::Gathering::Gathering(const OutputQueue& queue) : previous_(gathering_) { gathering_ = &queue; }

OutputQueue::Gathering::~Gathering() { gathering_ = previous_; }

OutputQueue::Batch::Batch(size_t recipients) : previous_(activeBatch_) {
  if (recipients > kMinRecipients && !activeBatch_) activeBatch_ = &queued_;
}

OutputQueue::Batch::~Batch() {
  if (activeBatch_ != &queued_) return;
  activeBatch_ = previous_;
  if (queued_.empty()) return;
  asio::io_context& pool = *queued_.front().queue->owner_.pool;
  for (size_t i = 0; i < queued_.size(); i += kShare) {
    auto first = queued_.begin() + static_cast<std::ptrdiff_t>(i);
    auto last = queued_.begin() + static_cast<std::ptrdiff_t>(std::min(queued_.size(), i + kShare));
    if (last == queued_.end()) {
      writeShare(&*first, &*first + (last - first));  // the last share is this thread's
    } else {
      asio::post(pool, [share = std::vector<Entry>(std::make_move_iterator(first), std::make_move_iterator(last))] {
        writeShare(share.data(), share.data() + share.size());
      });
    }
  }
}

void OutputQueue::writeShare(const Batch::Entry* first, const Batch::Entry* last) {
  for (const auto* entry = first; entry != last; ++entry) {
    std::unique_lock lock(entry->queue->mu_);
    entry->queue->writeNow(lock);
  }
}

std::function<long(const iovec* iov, int count)> SocketTryWrite(int fd) {
  return [fd](const iovec* iov, int count) -> long {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 ? -errno : n;
  };
}

}  // namespace solvane
