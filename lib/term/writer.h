// Text for a descriptor that may not keep up: a terminal, or a pipe into a
// pager left at a page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace term {

// A call only queues its text; a writer thread of the writer's own writes
// it, so that a descriptor that does not read never holds the caller. The
// thread runs only while there is text to write, and a while after. Each
// text is written whole, so the texts of concurrent calls never mix, and in
// writes of whole lines that a pipe takes at once, so neither do the lines
// of another writer on the same pipe (standard output and error both into
// one pager; a line longer than a write excepted). Past the bound a text
// is dropped whole, and a notice tells how many lines were lost once there
// is room again. A text too long to take whole keeps its start and end,
// with a line in place of what was cut.
class QueuedWriter {
 public:
  // The notice that `lines` lines were dropped, line feed included. It is
  // made under the writer's lock: it must not call the writer.
  using DroppedNotice = std::function<std::string(uint64_t lines)>;
  // The line, line feed included, that stands where `lines` lines of
  // `bytes` bytes were cut from a text longer than max_text.
  using CutNotice = std::function<std::string(uint64_t lines, uint64_t bytes, size_t max_text)>;

  // Writes to the descriptor fd (which stays open, and is not the
  // writer's), with at most max_queue bytes waiting; the destructor gives
  // the descriptor at most close_limit. A text longer than max_text (0: a
  // quarter of max_queue) is cut to its first and last max_text / 2 bytes,
  // at line ends where it has them; cut makes the line between (unset: a
  // plain one).
  QueuedWriter(int fd, size_t max_queue, DroppedNotice notice,
               std::chrono::milliseconds close_limit, CutNotice cut = nullptr, size_t max_text = 0);
  // Gives the writer at most close_limit to write what waits, then stops
  // it, in the middle of a write if need be.
  ~QueuedWriter();
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Queues text (cut when longer than max_text), or drops it (counting its
  // lines) when the queue has no room for it.
  void Write(std::string text);
  // Queues the last text, after the notice of what was dropped, whatever
  // the queue holds (it is to be small); every text after it is ignored.
  void WriteLast(std::string text);

  // Waits until every text queued so far has been written (or given up on
  // because the descriptor failed), at most limit; false when time ran out.
  bool Flush(std::chrono::milliseconds limit);

 private:
  void Queue(std::string text, bool last);
  std::string Cut(std::string text) const;
  // Adds the notice of dropped lines, if lines were dropped and it fits
  // beside extra more bytes (or must go now).
  void NoteDroppedLocked(size_t extra, bool force);
  void StartWriterLocked();
  void WriteLoop();

  const int fd_;
  const size_t max_queue_;
  const DroppedNotice notice_;
  const CutNotice cut_;
  const size_t max_text_;
  const std::chrono::milliseconds close_limit_;

  std::mutex mu_;
  std::condition_variable wake_;     // the writer: text queued, or the end
  std::condition_variable written_;  // Flush and the destructor: the writer caught up
  // Guarded by mu_:
  std::string queued_;
  size_t writing_ = 0;          // bytes of the batch being written
  uint64_t queued_count_ = 0;   // texts queued since the start
  uint64_t written_count_ = 0;  // of them, written or given up on
  uint64_t dropped_lines_ = 0;  // not yet told
  bool stopped_ = false;        // the last text was queued
  bool closing_ = false;        // the destructor runs
  bool abandon_ = false;        // what is still being written is given up
  bool writer_running_ = false;
  // Started when there is text to write, ended after a while without.
  std::thread writer_;
};

}  // namespace term
