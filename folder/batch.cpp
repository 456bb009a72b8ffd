// SPDX-License-Identifier: MIT
#include "folder/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/output_name.h"
#include "folder/progress.h"
#include "folder/verdict.h"
#include "platform/log-file.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "walk/listing.h"

namespace ombrix::folder {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Stream;

constexpr auto kTick = std::chrono::milliseconds(100);      // how often Ctrl-C is looked for
constexpr auto kRedraw = std::chrono::milliseconds(100);    // how often the progress line changes

// Text for standard output or error; where the reader's encoding lacks a
// character (a name's), it shows as '?'. The system's text when writing
// failed (a full disk), empty when all was written.
std::string print(Stream stream, const std::string& text) {
  const platform::Written written = platform::write_for_reader(stream, text);
  if (written.encodable) return written.error;
  std::string plain;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // inside a character
    plain += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  }
  return platform::write_for_reader(stream, plain).error;
}

// The path as ombrix is given it: one that begins with "-" would be taken
// for an option, and is given from the current folder instead.
std::string as_argument(const std::string& path) {
  if (!path.starts_with('-')) return path;
  return std::string(".") + platform::kFolderSeparator + path;
}

// Counts what a batch would convert, for the progress line's total.
class Count final : public walk::Finds {
 public:
  bool to_convert(const walk::Bitmap&) override { return add(1); }
  bool up_to_date(const walk::Bitmap&) override { return add(0); }
  bool clash(const std::vector<walk::Bitmap>& bitmaps, const std::string&) override { return add(bitmaps.size()); }
  bool trouble(const std::string&, const std::string&) override { return add(0); }
  bool go_on() override { return !platform::interrupted(); }
  std::uint64_t total = 0;

 private:
  bool add(std::uint64_t bitmaps) {
    total += bitmaps;
    return !platform::interrupted();
  }
};

// One line of the summary: a bitmap or path, and what became of it.
struct Note {
  std::string path;
  std::string text;
};

class Batch final : public walk::Finds {
 public:
  explicit Batch(const BatchSettings& settings) : settings_(settings), started_(Clock::now()) {}

  // The total is known before the first run starts, so the line shows at
  // once, at 0 done, however soon the first run ends.
  void set_total(std::uint64_t total) {
    std::unique_lock hold(lock_);
    total_ = total;
    redraw(hold, true);
  }

  // The log is opened before anything runs: a log that cannot be written
  // stops the batch before it starts.
  bool open_log() {
    if (settings_.log.empty()) return true;
    const std::string error = log_.open(settings_.log);
    if (error.empty()) return true;
    walk::say("ombrix-folder", settings_.log + ": " + error);
    return false;
  }

  // As many as asked, or as many threads as the system would give (a
  // limit on processes, say): -j only caps the runs at once. With none,
  // nothing can run, and the batch says so.
  void start_workers() {
    std::string error;
    for (unsigned i = 0; i < settings_.jobs; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error& failure) {
        error = failure.what();
        break;
      }
    }
    if (workers_.empty()) stopped_by("no run can be started: " + error);
  }

  // A failure of this process that ends the batch as Ctrl-C would, without
  // its status.
  void stopped_by(const std::string& why) {
    const std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back({"ombrix-folder", "stopped: " + why});
    troubled_ = true;
    stop();
  }

  // The walk is over (or stopped): waits for the runs under way.
  void finish() {
    std::unique_lock<std::mutex> hold(lock_);
    walk_over_ = true;
    work_ready_.notify_all();
    while (finished_workers_ < workers_.size()) {
      changed_.wait_for(hold, kTick);
      look_for_interrupt();
      redraw(hold, false);
    }
    hold.unlock();
    for (std::thread& worker : workers_) worker.join();
  }

  bool to_convert(const walk::Bitmap& bitmap) override {
    std::unique_lock<std::mutex> hold(lock_);
    // A few runs' worth waits here: the tree's list is never held whole.
    while (queue_.size() >= 2 * std::size_t{settings_.jobs} && !stopping_) {
      space_.wait_for(hold, kTick);
      look_for_interrupt();
      redraw(hold, false);
    }
    look_for_interrupt();
    if (stopping_) return false;
    queue_.push_back(bitmap);
    work_ready_.notify_one();
    return true;
  }

  bool up_to_date(const walk::Bitmap&) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++up_to_date_;
    look_for_interrupt();
    redraw(hold, false);
    return !stopping_;
  }

  bool clash(const std::vector<walk::Bitmap>& bitmaps, const std::string& output) override {
    std::unique_lock<std::mutex> hold(lock_);
    for (const walk::Bitmap& bitmap : bitmaps) {
      std::string others;
      for (const walk::Bitmap& other : bitmaps) {
        if (&other == &bitmap) continue;
        others += (others.empty() ? "" : ", ") + other.path;
      }
      notes_.push_back({bitmap.path, "not converted, as " + others + " would be saved as " + output + " too"});
      ++not_converted_;
      ++done_;
    }
    look_for_interrupt();
    redraw(hold, false);
    return !stopping_;
  }

  bool trouble(const std::string& path, const std::string& message) override {
    std::unique_lock<std::mutex> hold(lock_);
    notes_.push_back({path, "could not be read: " + message});
    troubled_ = true;
    look_for_interrupt();
    return !stopping_;
  }

  bool go_on() override {
    const std::lock_guard<std::mutex> hold(lock_);
    look_for_interrupt();
    return !stopping_;
  }

  int summarise() {
    std::unique_lock<std::mutex> hold(lock_);
    if (settings_.show_progress && drawn_ > 0) {
      std::string blank = "\r";
      blank.append(drawn_, ' ');
      blank += '\r';
      print(Stream::err, blank);
    }
    std::string text = std::to_string(converted_) + " converted, " + std::to_string(up_to_date_) +
                       " up to date, " + std::to_string(not_converted_) + " not converted.\n";
    std::stable_sort(notes_.begin(), notes_.end(), [](const Note& a, const Note& b) { return a.path < b.path; });
    for (const Note& note : notes_) text += note.path + ": " + note.text + "\n";
    if (!log_error_.empty()) text += settings_.log + ": the log could not be written, so it is not whole: " + log_error_ + "\n";
    if (interrupted_) text += "Interrupted: no more runs were started.\n";
    // A summary that could not be written says nothing of what failed: the
    // status must not read as if it had.
    const std::string summary_error = print(Stream::out, text);
    if (!summary_error.empty()) {
      walk::say("ombrix-folder", "the summary could not be written, so it is not whole: " + summary_error);
    }
    if (interrupted_) return 130;
    if (troubled_ || !log_error_.empty() || !summary_error.empty()) return 2;
    return not_converted_ > 0 || missing_rows_ > 0 ? 1 : 0;
  }

 private:
  void work() {
    try {
      for (;;) {
        std::unique_lock<std::mutex> hold(lock_);
        work_ready_.wait(hold, [this] { return stopping_ || walk_over_ || !queue_.empty(); });
        if (stopping_ || queue_.empty()) break;
        walk::Bitmap bitmap = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
        hold.unlock();
        convert(bitmap);
      }
    } catch (const std::exception& error) {
      // Only allocating throws here; the batch stops as after Ctrl-C.
      stopped_by(error.what());
    }
    const std::lock_guard<std::mutex> hold(lock_);
    ++finished_workers_;
    changed_.notify_all();
  }

  void convert(const walk::Bitmap& bitmap) {
    const std::string passed = as_argument(bitmap.literal);
    const platform::ChildRun run = platform::run_child(settings_.ombrix, {passed});
    Verdict verdict = read_verdict(run.output, passed, output_name(passed, platform::path_separators()), run.end);
    if (verdict.reason.starts_with("There was a problem opening the file!")) {
      // Gone since the walk found it, or unreadable: say which.
      const platform::OpenResult opened = platform::open_for_reading(bitmap.literal);
      if (!opened.file.is_open()) verdict.reason += " (" + opened.error + ")";
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (run.end.how == platform::ChildEnd::How::interrupted) return;
    if (log_.is_open() && log_error_.empty()) log_error_ = log_.write(run.output + "\n");
    ++done_;
    switch (verdict.outcome) {
      case Verdict::Outcome::converted:
        ++converted_;
        break;
      case Verdict::Outcome::converted_with_missing_rows:
        ++converted_;
        ++missing_rows_;
        notes_.push_back({bitmap.path, "converted, but rows were missing and are black: " + verdict.reason});
        break;
      case Verdict::Outcome::not_converted:
        ++not_converted_;
        notes_.push_back({bitmap.path, verdict.reason});
        if (run.end.how == platform::ChildEnd::How::not_started) troubled_ = true;
        break;
    }
    redraw(hold, false);
  }

  // Called with the lock held.
  void look_for_interrupt() {
    if (!interrupted_ && platform::interrupted()) {
      interrupted_ = true;
      stop();
      platform::interrupt_children();
    }
  }

  void stop() {
    stopping_ = true;
    work_ready_.notify_all();
    space_.notify_all();
    changed_.notify_all();
  }

  // Called with the lock held.
  void redraw(std::unique_lock<std::mutex>&, bool now) {
    if (!settings_.show_progress || stopping_) return;
    const Clock::time_point at = Clock::now();
    if (!now && at - drawn_at_ < kRedraw) return;
    drawn_at_ = at;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - started_);
    const std::string text = progress_text({done_, total_, not_converted_, static_cast<std::uint64_t>(elapsed.count())});
    const std::size_t shown = text.size();
    std::string line = "\r";
    line += text;
    line.append(drawn_ > shown ? drawn_ - shown : 0, ' ');
    print(Stream::err, line);
    drawn_ = std::max(drawn_, shown);
  }

  const BatchSettings& settings_;
  const Clock::time_point started_;
  std::mutex lock_;
  std::condition_variable work_ready_;  // a bitmap is queued, or the walk is over
  std::condition_variable space_;       // the queue has room
  std::condition_variable changed_;     // a worker finished
  std::deque<walk::Bitmap> queue_;
  std::vector<std::thread> workers_;
  std::size_t finished_workers_ = 0;
  bool walk_over_ = false;
  bool stopping_ = false;
  bool interrupted_ = false;
  bool troubled_ = false;
  std::uint64_t total_ = 0, done_ = 0, converted_ = 0, up_to_date_ = 0, not_converted_ = 0, missing_rows_ = 0;
  std::vector<Note> notes_;
  platform::LogFile log_;
  std::string log_error_;
  Clock::time_point drawn_at_{};
  std::size_t drawn_ = 0;  // the widest progress line shown
};

}  // namespace

int run_batch(const std::vector<platform::SystemText>& paths, const BatchSettings& settings) {
  Batch batch(settings);
  // Ctrl-C is caught once the log is open: a log that waits to open (a
  // FIFO that no one reads yet) is given up by Ctrl-C as any program is,
  // before anything has run.
  if (!batch.open_log()) return 2;
  platform::catch_interrupt();
  if (settings.show_progress) {
    Count count;
    for (const platform::SystemText& path : paths) {
      if (!walk::walk(path, settings.walk, count)) break;
    }
    batch.set_total(count.total);
  }
  batch.start_workers();
  try {
    for (const platform::SystemText& path : paths) {
      if (!walk::walk(path, settings.walk, batch)) break;
    }
  } catch (const std::exception& error) {
    // Only allocating throws here: the runs under way still end, and the
    // summary says what was done.
    batch.stopped_by(error.what());
  }
  batch.finish();
  return batch.summarise();
}

}  // namespace ombrix::folder
