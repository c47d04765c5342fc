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
// The largest emptied line vector a loop thread keeps for the next queue
// that needs one: a busy connection then allocates none per turn, an idle
// one holds none.
constexpr size_t kSpareLines = 16;

bool retryable(long result) { return result == -EAGAIN || result == -EWOULDBLOCK || result == -EINTR; }

thread_local std::vector<SharedLine> spareLines;

}  // namespace

struct OutputQueue::OwnerSink final : Sink {
  explicit OwnerSink(Owner o) : owner(std::move(o)) {}
  std::shared_ptr<void> KeepAlive() override { return owner.keepAlive(); }
  asio::any_io_executor Writer() override { return owner.writer; }
  long TryWrite(const iovec* iov, int count) override { return owner.tryWrite(iov, count); }
  void StartWrite(const std::vector<asio::const_buffer>& buffers) override { owner.startWrite(buffers); }
  void OnFailure(std::string_view error, std::string_view line) override {
    if (owner.onFailure) owner.onFailure(error, line);
  }
  const Owner owner;
};

OutputQueue::OutputQueue(Sink& sink, asio::execution_context& loop, size_t cap,
                         std::chrono::nanoseconds writeTimeout, bool directWrites)
    : sink_(&sink), loop_(&loop), cap_(cap), writeTimeout_(writeTimeout), direct_(directWrites) {}

OutputQueue::OutputQueue(Owner owner)
    : sink_(nullptr),
      ownedSink_(std::make_unique<OwnerSink>(std::move(owner))),
      loop_(&asio::query(ownedSink_->owner.writer, asio::execution::context)),
      cap_(ownedSink_->owner.cap),
      writeTimeout_(ownedSink_->owner.writeTimeout),
      direct_(static_cast<bool>(ownedSink_->owner.tryWrite)) {
  sink_ = ownedSink_.get();
}

OutputQueue::~OutputQueue() = default;

bool OutputQueue::onLoop() const { return EventLoop::OnLoopOf(*loop_); }

template <typename F>
void OutputQueue::postToLoop(F&& work) {
  HandOver(sink_->Writer(), [keep = sink_->KeepAlive(), work = std::forward<F>(work)]() mutable { work(); });
}

OutputQueue::Waiting& OutputQueue::waiting() {
  if (!waiting_) waiting_ = std::make_unique<Waiting>(sink_->Writer());
  return *waiting_;
}

void OutputQueue::reservePending() {
  if (pending_.capacity() == 0 && spareLines.capacity() > 0) pending_.swap(spareLines);
}

void OutputQueue::releasePending() {
  pending_.clear();
  if (pending_.capacity() <= kSpareLines && spareLines.capacity() < pending_.capacity()) pending_.swap(spareLines);
  std::vector<SharedLine>().swap(pending_);
}

OutputQueue::Pushed OutputQueue::Push(const SharedLine& line) {
  if (onLoop()) return pushOnLoop(line);
  HandOver(*loop_, {&OutputQueue::pushHandedOver, this, sink_->KeepAlive(), line});
  return Pushed::Queued;
}

void OutputQueue::pushHandedOver(void* queue, const SharedLine& line) { static_cast<OutputQueue*>(queue)->pushOnLoop(line); }

OutputQueue::Pushed OutputQueue::pushOnLoop(const SharedLine& line) {
  if (closed_) return Pushed::Closed;
  if (!accepting_ || failed_) return Pushed::Dropped;
  if (unwritten_ + line->size() > cap_) {
    if (fail()) report(Sprintf("send queue over %d bytes", cap_), LineText(line));
    return Pushed::Dropped;
  }
  reservePending();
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
  EventLoop::AtEndOfTurn(sink_->KeepAlive(), &OutputQueue::runFlush, this);
}

void OutputQueue::runFlush(void* queue) {
  auto* q = static_cast<OutputQueue*>(queue);
  q->scheduled_ = false;
  q->flush();
}

void OutputQueue::flush() {
  if (asyncWriting_) return;
  while (!failed_ && !pending_.empty() && !(closing_ && SteadyClock::now() >= waiting_->closeDeadline)) {
    if (!direct_) {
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
    long result = sink_->TryWrite(iov, count);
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
  if (pending_.empty()) releasePending();
  if (closing_) {
    runClose();
  } else if (waiting_ && !waiting_->timerArmed) {
    waiting_.reset();
  } else if (waiting_) {
    std::vector<SharedLine>().swap(waiting_->batch);
    std::vector<asio::const_buffer>().swap(waiting_->buffers);
  }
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
  Waiting& w = waiting();
  w.batch.swap(pending_);
  size_t offset = headOffset_;
  headOffset_ = 0;
  asyncWriting_ = true;
  w.writeStarted = SteadyClock::now();
  w.buffers.clear();
  for (const auto& line : w.batch) w.buffers.emplace_back(asio::buffer(*line));
  w.buffers.front() += offset;
  armTimer();
  sink_->StartWrite(w.buffers);
}

void OutputQueue::WriteDone(const std::error_code& ec, size_t bytes) {
  asyncWriting_ = false;
  Waiting& w = waiting();
  if (ec) {
    // A write cut short by the owner's close is no failure of its own.
    SharedLine failedLine = !w.batch.empty() ? w.batch.front() : nullptr;
    w.batch.clear();
    if (!closed_ && fail()) report(ec.message(), failedLine ? LineText(failedLine) : std::string_view());
    if (closing_) runClose();
    return;
  }
  if (!failed_ && !closed_) setUnwritten(unwritten_ - bytes);
  w.batch.clear();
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

void OutputQueue::report(std::string_view error, std::string_view line) { sink_->OnFailure(error, line); }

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
  Waiting& w = waiting();
  w.closeDeadline = deadline;
  w.close = std::move(close);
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
  releasePending();
  setUnwritten(0);
  Waiting& w = waiting();
  auto close = std::move(w.close);
  ++timerGeneration_;
  w.timer.cancel();
  w.timerArmed = false;
  if (close) close();
}

// One timer per queue, armed for the earliest of the running write's
// deadline and the close deadline. Writes that start while it is armed for
// an earlier deadline do not re-arm it: when it fires it looks at the write
// running then.
void OutputQueue::armTimer() {
  if (closed_) return;
  Waiting& w = waiting();
  auto at = SteadyClock::time_point::max();
  if (asyncWriting_ && !failed_) at = w.writeStarted + writeTimeout_;
  if (closing_) at = std::min(at, w.closeDeadline);
  if (at == SteadyClock::time_point::max()) return;
  if (w.timerArmed && w.timerAt <= at) return;
  w.timerArmed = true;
  w.timerAt = at;
  uint64_t generation = ++timerGeneration_;
  w.timer.expires_at(at);
  w.timer.async_wait([keep = sink_->KeepAlive(), this, generation](const std::error_code& ec) {
    // The generation first: a cancelled wait may outlive the state it was
    // armed in.
    if (ec || generation != timerGeneration_) return;
    waiting_->timerArmed = false;
    onTimer();
  });
}

void OutputQueue::onTimer() {
  Waiting& w = *waiting_;
  auto now = SteadyClock::now();
  if (asyncWriting_ && !failed_ && now - w.writeStarted >= writeTimeout_) {
    SharedLine stuckLine = !w.batch.empty() ? w.batch.front() : nullptr;
    // The owner's failure handling ends the connection; the close cuts the
    // stuck write off.
    if (fail()) report("i/o timeout", stuckLine ? LineText(stuckLine) : std::string_view());
  }
  if (closing_ && (failed_ || now >= w.closeDeadline)) {
    runClose();
    return;
  }
  armTimer();
  // Nothing left to time: the state goes until a write has to wait again.
  if (!w.timerArmed && !asyncWriting_ && !closing_) waiting_.reset();
}

long SocketWrite(int fd, const iovec* iov, int count) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(count);
  ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  return n < 0 ? -errno : n;
}

std::function<long(const iovec* iov, int count)> SocketTryWrite(int fd) {
  return [fd](const iovec* iov, int count) -> long { return SocketWrite(fd, iov, count); };
}

}  // namespace solvane
