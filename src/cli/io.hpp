// Input lines, buffered output, the progress line and interruption, for the
// batch command.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mvprob::cli {

// A file that cannot be opened, read or written; what() is the whole message.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "what: strerror(errno)".
std::string system_message(std::string_view what, int error);

// All of text to the standard output at once; throws IoError when it cannot be
// written (a full disk, a closed or broken output), so that no answer is lost
// without a word.
void write_standard_output(std::string_view text);

// A standard descriptor (0, 1, 2) that is closed is opened on /dev/null in the
// direction it is not used in: a write to a closed standard output then fails
// (instead of succeeding on the first file the program opens, which would take
// its number), and so does a read of a closed standard input.
void reserve_standard_descriptors();

// Lines of a file descriptor, at most max_line bytes each kept.
class LineReader {
public:
    LineReader(int fd, std::string name, std::size_t max_line);
    // The next line without its line end (nor a CR before it); false at the
    // end of the input. A line longer than max_line bytes is skipped to its
    // end and reported with too_long (line then holds its first bytes).
    // Throws IoError when the input cannot be read.
    bool next(std::string& line, bool& too_long);
    // Whether a whole line is already buffered (next() will not wait for input).
    bool line_buffered() const;
    // Whether reading now would not wait (input is there, or its end; always
    // for a regular file), waiting up to `timeout` for it.
    bool input_ready(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) const;
    std::size_t line_number() const { return line_number_; }

private:
    bool fill();
    int fd_;
    std::string name_;
    std::size_t max_line_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    std::size_t line_number_ = 0;
};

// Counts the lines of a regular file that hold more than blanks, from the
// offset `from` on, a step at a time (with pread: a reader's offset is not
// moved), so that the reading thread can count ahead of itself.
class LineCounter {
public:
    LineCounter(int fd, long long from);
    // Counts up to `bytes` more; true once the count is complete (or cannot
    // be had: fd is not a regular file or cannot be read, count() -1).
    bool step(std::size_t bytes);
    bool done() const { return done_; }
    long long count() const { return count_; }

private:
    int fd_;
    long long offset_;
    long long count_ = 0;
    bool content_ = false;  // the line being counted has more than blanks
    bool done_ = false;
    std::vector<char> buffer_;
};

// The lines with content of a regular file from `from` on; -1 when fd is not
// a regular file or cannot be read.
long long count_nonblank_lines(int fd, long long from);

// The progress line on a terminal: done/total, rate, elapsed time, time left,
// redrawn a few times a second (by tick(), from the delivery of results and
// the reading thread's waits) once the run has lasted half a second, and
// left as a summary at the end. Thread-safe.
class Progress {
public:
    // enabled: stderr is a terminal and the user did not ask for quiet.
    explicit Progress(bool enabled, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }
    // The input's lines, and how many of them are not problems (a CSV header).
    void set_total(long long lines) { total_.store(lines); }
    void set_skipped(long long lines) { skipped_.store(lines); }
    void add(std::size_t done, std::size_t invalid) {
        done_.fetch_add(done, std::memory_order_relaxed);
        invalid_.fetch_add(invalid, std::memory_order_relaxed);
        tick();
    }
    // Redraws the line if a redraw is due (never waits for another drawing).
    void tick();
    // Clears the line if it is drawn (before other text goes to the same terminal).
    void erase();
    // The last state, a line end, and no more drawing. Safe to call twice.
    void finish(std::string_view note = {});

private:
    void draw_locked(bool final, std::string_view note);
    bool enabled_;
    std::string label_;
    std::atomic<long long> total_{-1};
    std::atomic<long long> skipped_{0};
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> invalid_{0};
    std::chrono::steady_clock::time_point start_;
    std::atomic<std::chrono::steady_clock::rep> due_;  // of the next redraw
    std::mutex mutex_;
    bool drawn_ = false;
    bool finished_ = false;
};

// Results on their way to a file descriptor. Whole records are appended;
// the buffer goes out when it is large, at once for a terminal, at the first
// write or tick() a tenth of a second after it was filled (the delivery of
// results writes, the reading thread's waits tick), and on flush().
// Thread-safe.
class Output {
public:
    Output(int fd, std::string name, Progress& progress);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Throws IoError when the output cannot be written.
    void write(std::string_view text);
    void flush();
    // Sends the buffer if it has waited long enough; a failure is kept for
    // the next write or flush to report.
    void tick() noexcept;
    // From the interruption thread: whatever is buffered goes out, errors ignored.
    void flush_now() noexcept;

private:
    void flush_locked();
    int fd_;
    std::string name_;
    Progress& progress_;
    bool terminal_;
    std::mutex mutex_;
    std::string buffer_;
    std::chrono::steady_clock::time_point filled_;  // when buffer_ last stopped being empty
    int error_ = 0;  // errno of a failed write: no more writing
};

// While it lives, SIGINT, SIGTERM and SIGHUP are taken by a thread of its
// own, which calls on_signal(signal) and ends the process by that signal
// (the shell's status 128 + signal). Constructed before any other thread starts (threads inherit
// the blocked signals). A thread, because a handler may do nothing but set
// a flag, and no other thread of the tool can be counted on to look at one
// soon: every computing thread may be deep in a problem for minutes, and the
// reading thread blocked on its input.
class Interruption {
public:
    explicit Interruption(std::function<void(int)> on_signal);
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

private:
    std::function<void(int)> on_signal_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace mvprob::cli
