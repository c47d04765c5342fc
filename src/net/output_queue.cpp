#include "net/output_queue.h"

#include <sys/socket.h>

#include <cerrno>

#include "net/event_loop.h"
#include "net/handover.h"
#include "util/format.h"

namespace solvane {

namespace {

// Lines handed to one gathered write; a longer queue takes more calls.
constexpr int kMaxIov = 256;

bool retryable(long result) { return result == -EAGAIN || result == -EWOULDBLOCK || result == -EINTR; }

}  // namespace

OutputQueue::OutputQueue(Owner owner)
    : owner_(std::move(owner)), loop_(&asio::query(owner_.writer, asio::execution::context)) {}

bool OutputQueue::onLoop() const { return EventLoop::OnLoopOf(*loop_); }

template <typename F>
void OutputQueue::postToLoop(F&& work) {
  HandOver(owner_.writer, [keep = owner_.keepAlive(), work = std::forward<F>(work)]() mutable { work(); });
}

OutputQueue::Pushed OutputQueue::Push(const SharedLine& line) {
  if (onLoop()) return pushOnLoop(line);
  HandOver(*loop_, {&OutputQueue::pushHandedOver, this, owner_.keepAlive(), line});
  return Pushed::Queued;
}

void OutputQueue::pushHandedOver(void* queue, const SharedLine& line) { static_cast<OutputQueue*>(queue)->pushOnLoop(line); }

OutputQueue::Pushed OutputQueue::pushOnLoop(const SharedLine& line) {
  if (closed_) return Pushed::Closed;
  if (!accepting_ || failed_) return Pushed::Dropped;
  if (unwritten_ + line->size() > owner_.cap) {
    if (fail()) report(Sprintf("send queue over %d bytes", owner_.cap), LineText(line));
    return Pushed::Dropped;
  }
  pending_.push_back(line);
  setUnwritten(unwritten_ + line->size());
  schedule();
  return Pushed::Queued;
}

// One flush per turn, whatever the number of lines queued in it; a running
// asynchronous write flushes again when it completes.
void OutputQueue::schedule() {
  if (scheduled_ || asyncWriting_) return;
  scheduled_ = true;
  EventLoop::AtEndOfTurn(owner_.keepAlive(), &OutputQueue::runFlush, this);
}

void OutputQueue::runFlush(void* queue) {
  auto* q = static_cast<OutputQueue*>(queue);
  q->scheduled_ = false;
  q->flush();
}

void OutputQueue::flush() {
  if (asyncWriting_) return;
  while (!failed_ && !pending_.empty() && !(closing_ && SteadyClock::now() >= closeDeadline_)) {
    if (!owner_.tryWrite) {
      startAsyncWrite();
      return;
    }
    iovec iov[kMaxIov];
    int count = 0;
    size_t bytes = 0;
    for (const auto& line : pending_) {
      if (count == kMaxIov) break;
      size_t skip = count == 0 ? headOffset_ : 0;
      iov[count].iov_base = const_cast<char*>(line->data() + skip);
      iov[count].iov_len = line->size() - skip;
      bytes += iov[count].iov_len;
      ++count;
    }
    long result = owner_.tryWrite(iov, count);
    if (result < 0 && !retryable(result)) {
      SharedLine failedLine = pending_.front();
      if (fail())
        report(std::error_code(static_cast<int>(-result), std::system_category()).message(), LineText(failedLine));
      break;
    }
    size_t written = result > 0 ? static_cast<size_t>(result) : 0;
    consume(written);
    if (written < bytes) {
      // The socket is full: the rest waits for it asynchronously.
      startAsyncWrite();
      return;
    }
  }
  // Idle, failed or out of time. An idle connection keeps no output buffers.
  if (pending_.empty()) std::vector<SharedLine>().swap(pending_);
  std::vector<SharedLine>().swap(batch_);
  std::vector<asio::const_buffer>().swap(buffers_);
  if (closing_) runClose();
}

void OutputQueue::consume(size_t written) {
  setUnwritten(unwritten_ - written);
  size_t i = 0;
  size_t offset = headOffset_;
  for (size_t left = written; i < pending_.size(); ++i) {
    size_t rest = pending_[i]->size() - offset;
    if (left < rest) {
      offset += left;
      break;
    }
    left -= rest;
    offset = 0;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
  headOffset_ = pending_.empty() ? 0 : offset;
}

// The batch is the write's own until WriteDone: lines pushed meanwhile go
// to pending_, and a failure clears only pending_.
void OutputQueue::startAsyncWrite() {
  batch_.swap(pending_);
  size_t offset = headOffset_;
  headOffset_ = 0;
  asyncWriting_ = true;
  writeStarted_ = SteadyClock::now();
  buffers_.clear();
  for (const auto& line : batch_) buffers_.emplace_back(asio::buffer(*line));
  buffers_.front() += offset;
  armTimer();
  owner_.startWrite(buffers_);
}

void OutputQueue::WriteDone(const std::error_code& ec, size_t bytes) {
  asyncWriting_ = false;
  if (ec) {
    // A write cut short by the owner's close is no failure of its own.
    SharedLine failedLine = !batch_.empty() ? batch_.front() : nullptr;
    batch_.clear();
    if (!closed_ && fail()) report(ec.message(), failedLine ? LineText(failedLine) : std::string_view());
    if (closing_) runClose();
    return;
  }
  if (!failed_ && !closed_) setUnwritten(unwritten_ - bytes);
  batch_.clear();
  flush();
}

bool OutputQueue::fail() {
  if (failed_) return false;
  failed_ = true;
  accepting_ = false;
  pending_.clear();
  headOffset_ = 0;
  setUnwritten(0);
  return true;
}

void OutputQueue::report(std::string_view error, std::string_view line) {
  if (owner_.onFailure) owner_.onFailure(error, line);
}

void OutputQueue::setUnwritten(size_t n) {
  unwritten_ = n;
  unwrittenSnapshot_.store(n, std::memory_order_relaxed);
}

void OutputQueue::StopAccepting() {
  if (!onLoop()) {
    postToLoop([this] { StopAccepting(); });
    return;
  }
  accepting_ = false;
}

void OutputQueue::Close(SteadyClock::time_point deadline, std::function<void()> close) {
  if (!onLoop()) {
    postToLoop([this, deadline, close = std::move(close)]() mutable { Close(deadline, std::move(close)); });
    return;
  }
  if (closing_ || closed_) return;
  accepting_ = false;
  closing_ = true;
  closeDeadline_ = deadline;
  close_ = std::move(close);
  if (asyncWriting_ && !failed_) {
    armTimer();  // the write's completion or the deadline closes
    return;
  }
  if (asyncWriting_) {
    runClose();  // a failed output has nothing left to deliver
    return;
  }
  flush();  // what is queued goes now; flush closes when it is done
}

void OutputQueue::runClose() {
  if (!closing_ || closed_) return;
  closed_ = true;
  pending_.clear();
  setUnwritten(0);
  auto close = std::move(close_);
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
  if (closed_) return;
  auto at = SteadyClock::time_point::max();
  if (asyncWriting_ && !failed_) at = writeStarted_ + owner_.writeTimeout;
  if (closing_) at = std::min(at, closeDeadline_);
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
  if (asyncWriting_ && !failed_ && now - writeStarted_ >= owner_.writeTimeout) {
    SharedLine stuckLine = !batch_.empty() ? batch_.front() : nullptr;
    // The owner's failure handling ends the connection; the close cuts the
    // stuck write off.
    if (fail()) report("i/o timeout", stuckLine ? LineText(stuckLine) : std::string_view());
  }
  if (closing_ && (failed_ || now >= closeDeadline_))
    runClose();
  else
    armTimer();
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
