#include "term/writer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>

namespace term {
namespace {

// The signal that breaks a write the descriptor holds: a write it
// interrupts fails with EINTR (the handler is installed without
// SA_RESTART). SIGURG is ignored by default, so one that comes late does no
// harm.
constexpr int kInterruptSignal = SIGURG;

// How long a writer with nothing to write waits before it ends.
constexpr std::chrono::seconds kWriterIdle{1};

void OnInterrupt(int) {}

void InstallInterruptHandler() {
  static const bool installed = [] {
    struct sigaction sa = {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(kInterruptSignal, &sa, nullptr) == 0;
  }();
  (void)installed;
}

// The most one write takes: a pipe writes this much at once, so that the
// lines of another writer on the same pipe (standard output and error
// both into one pager) never land inside one of ours.
constexpr size_t kAtomicWrite = PIPE_BUF;

// How much of text, from offset on, one write takes: whole lines up to
// kAtomicWrite bytes, or a piece of a longer line.
size_t WholeLines(std::string_view text, size_t offset) {
  std::string_view rest = text.substr(offset);
  if (rest.size() <= kAtomicWrite) return rest.size();
  size_t end = rest.rfind('\n', kAtomicWrite - 1);
  return end == std::string_view::npos ? kAtomicWrite : end + 1;
}

size_t CountLines(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool Continues(std::string_view text, size_t offset) {
  return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80;
}

// The start of the character at offset, or of the one before (or after),
// so that a cut never splits one.
size_t CharStartBefore(std::string_view text, size_t offset) {
  while (offset > 0 && Continues(text, offset)) --offset;
  return offset;
}
size_t CharStartAfter(std::string_view text, size_t offset) {
  while (Continues(text, offset)) ++offset;
  return offset;
}

}  // namespace

QueuedWriter::QueuedWriter(int fd, size_t max_queue, DroppedNotice notice,
                           std::chrono::milliseconds close_limit, CutNotice cut, size_t max_text)
    : fd_(fd),
      max_queue_(max_queue),
      notice_(std::move(notice)),
      cut_(std::move(cut)),
      max_text_(max_text != 0 ? max_text : std::max<size_t>(max_queue / 4, 2)),
      close_limit_(close_limit) {
  InstallInterruptHandler();
}

std::string QueuedWriter::Cut(std::string text) const {
  if (text.size() <= max_text_) return text;
  const size_t half = max_text_ / 2;
  std::string_view all(text);
  // The start: whole lines within half, else half a line, at a character's
  // start. The end likewise.
  size_t head = all.rfind('\n', half - 1);
  head = head == std::string_view::npos ? CharStartBefore(all, half) : head + 1;
  size_t tail = all.find('\n', all.size() - half - 1);
  tail = tail == std::string_view::npos || tail + 1 == all.size()
             ? CharStartAfter(all, all.size() - half)
             : tail + 1;
  tail = std::max(tail, head);
  const std::string_view left_out = all.substr(head, tail - head);
  std::string notice =
      cut_ ? cut_(CountLines(left_out), left_out.size(), max_text_)
           : "... " + std::to_string(CountLines(left_out)) + " lines (" +
                 std::to_string(left_out.size()) + " bytes) left out: a message over " +
                 std::to_string(max_text_ >> 10) + " KiB shows only its start and end\n";
  std::string out;
  out.reserve(head + 1 + notice.size() + (all.size() - tail));
  out.append(all.substr(0, head));
  if (head > 0 && all[head - 1] != '\n') out += '\n';
  out += notice;
  out.append(all.substr(tail));
  return out;
}

void QueuedWriter::StartWriterLocked() {
  if (writer_running_ || closing_) return;
  // A writer that ended when it had nothing to do is done with its last
  // step: the join does not wait.
  if (writer_.joinable()) writer_.join();
  writer_running_ = true;
  // Only the interrupt reaches the writer: the process's signals are taken
  // by the other threads, and never break a write.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    writer_ = std::thread([this] {
      sigset_t interrupt;
      sigemptyset(&interrupt);
      sigaddset(&interrupt, kInterruptSignal);
      pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
      WriteLoop();
    });
  } catch (const std::system_error&) {
    // No thread to be had now: the text waits for the next text's try.
    writer_running_ = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

QueuedWriter::~QueuedWriter() {
  std::unique_lock lock(mu_);
  closing_ = true;
  wake_.notify_all();
  if (!written_.wait_for(lock, close_limit_, [&] { return !writer_running_; })) {
    // The descriptor holds a write: break it, again until the writer sees
    // it (a signal that comes just before the write begins breaks nothing).
    abandon_ = true;
    while (
        !written_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !writer_running_; })) {
      pthread_kill(writer_.native_handle(), kInterruptSignal);
    }
  }
  lock.unlock();
  if (writer_.joinable()) writer_.join();
}

bool QueuedWriter::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  const uint64_t target = queued_count_;
  return written_.wait_for(lock, limit, [&] { return written_count_ >= target; });
}

void QueuedWriter::NoteDroppedLocked(size_t extra, bool force) {
  if (dropped_lines_ == 0) return;
  std::string notice = notice_(dropped_lines_);
  if (!force && writing_ + queued_.size() + notice.size() + extra > max_queue_) return;
  queued_ += notice;
  dropped_lines_ = 0;
}

void QueuedWriter::Write(std::string text) { Queue(std::move(text), false); }

void QueuedWriter::WriteLast(std::string text) { Queue(std::move(text), true); }

void QueuedWriter::Queue(std::string text, bool last) {
  text = Cut(std::move(text));
  std::lock_guard lock(mu_);
  if (stopped_) return;
  if (last) stopped_ = true;
  if (text.empty()) return;
  if (!last && writing_ + queued_.size() + text.size() > max_queue_) {
    dropped_lines_ += CountLines(text);
    return;
  }
  NoteDroppedLocked(text.size(), last);
  queued_ += text;
  ++queued_count_;
  StartWriterLocked();
  wake_.notify_one();
}

void QueuedWriter::WriteLoop() {
  std::string batch;
  bool broken = false;  // the descriptor failed: everything is dropped
  std::unique_lock lock(mu_);
  for (;;) {
    // An idle writer holds no thread.
    if (!wake_.wait_for(lock, kWriterIdle, [&] { return closing_ || !queued_.empty(); })) break;
    if (queued_.empty() || abandon_) break;
    batch.clear();
    batch.swap(queued_);
    const uint64_t taken = queued_count_;
    writing_ = batch.size();
    lock.unlock();
    for (size_t done = 0; !broken && done < batch.size();) {
      ssize_t n = ::write(fd_, batch.data() + done, WholeLines(batch, done));
      if (n >= 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (errno != EINTR) {
        broken = true;
        break;
      }
      std::lock_guard check(mu_);
      if (abandon_) break;
    }
    lock.lock();
    writing_ = 0;
    written_count_ = taken;
    if (broken) queued_.clear();
    // Lines dropped while this batch was written are told as soon as the
    // queue has room for the notice.
    if (!broken && queued_.empty() && !stopped_) NoteDroppedLocked(0, false);
    written_.notify_all();
    if (abandon_) break;
  }
  writer_running_ = false;
  written_.notify_all();
}

}  // namespace term
