/*
 * Does the tool's work on file descriptors: reading input lines, counting them ahead for the
 * progress line, gathering results into larger writes, drawing progress on standard error and
 * acting on interrupting signals. LineReader and Output report failures as IoError. Output calls
 * Progress while holding its own lock and Progress does not call back, so the two locks are taken
 * in one order; keep it that way. Neither has a thread of its own, so their tick() has to be
 * called regularly. Interruption does own a thread, which waits for the signals.
 */
#include "cli/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace mvprob::cli {

namespace {

constexpr std::size_t kReadSize = 1 << 20;
constexpr std::size_t kOutputLimit = 1 << 16;
constexpr auto kOutputDelay = std::chrono::milliseconds(100);
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

// A carriage return counts as blank, so an empty line ending in CR LF has no content for
// LineCounter.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Writes all of text; false (errno set) on failure.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // A write may take only part of the text, to a pipe for example. The loop goes on with the
        // rest, and tries again when a signal interrupted the call.
        const ssize_t w = ::write(fd, text.data(), text.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

// Rounds to whole seconds and shows hours only when there are some: 59.6 gives 1:00 and 3725 gives
// 1:02:05. The negated comparison also turns NaN into a question mark.
std::string clock_text(double seconds) {
    if (!(seconds >= 0.0) || seconds > 1e8) return "?";
    const long long s = static_cast<long long>(seconds + 0.5);
    char buffer[32];
    if (s >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    }
    return buffer;
}

}  // namespace

std::string system_message(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

void write_standard_output(std::string_view text) {
    if (!write_all(1, text)) throw IoError(system_message("cannot write standard output", errno));
}

void reserve_standard_descriptors() {
    // Opened the other way round, so that every read of a closed standard
    // input and every write to a closed standard output or error fails.
    const int modes[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        // EBADF means the descriptor is closed. Its number would then go to some file opened
        // later, and text meant for standard error could land in that file.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free number. As the loop goes upwards, that is normally fd
        // itself, and nothing has to be moved.
        const int got = ::open("/dev/null", modes[fd]);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
}

// ---- input lines -------------------------------------------------------------

LineReader::LineReader(int fd, std::string name, std::size_t max_line)
    : fd_(fd), name_(std::move(name)), max_line_(max_line), buffer_(kReadSize) {}

bool LineReader::fill() {
    if (eof_) return false;
    // Unread bytes move to the front, so that all the space behind them is free for the read.
    // next() has consumed everything before it calls, so for it nothing is copied.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    for (;;) {
        const ssize_t r = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Marking the end before throwing makes later calls return false without reading the
            // failed descriptor again.
            eof_ = true;
            throw IoError(system_message("cannot read " + name_, errno));
        }
        if (r == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(r);
        return true;
    }
}

bool LineReader::line_buffered() const {
    return std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr;
}

bool LineReader::input_ready(std::chrono::milliseconds timeout) const {
    if (eof_) return true;
    pollfd p{fd_, POLLIN, 0};
    // poll gives 0 only on a timeout. A hang-up or an error counts as ready too, so that the
    // caller goes on to the read, which finds out what happened.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) != 0;
}

bool LineReader::next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const void* nl = std::memchr(start, '\n', end_ - begin_);
        const std::size_t available =
            nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                          : end_ - begin_;
        // Keep at most max_line bytes (and one more, to know it was longer).
        if (!too_long) {
            // A line not yet too long holds at most max_line_ bytes, so room is at least 1. With
            // max_line_ = 4, abcdef is cut to abcde, whose fifth byte shows that the limit was
            // passed.
            const std::size_t room = max_line_ + 1 - line.size();
            line.append(start, std::min(available, room));
            if (line.size() > max_line_) {
                too_long = true;
                // Only a short beginning is kept, but the loop still consumes input up to the line
                // end, so that the next call starts on the next line.
                line.resize(std::min<std::size_t>(line.size(), 80));
            }
        }
        if (nl != nullptr) {
            begin_ += available + 1;
            break;
        }
        begin_ = end_;
        if (!fill()) {
            if (line.empty() && !too_long) return false;  // the end, after a last line end
            break;                                        // a last line without its line end
        }
    }
    if (!too_long && !line.empty() && line.back() == '\r') line.pop_back();
    // Blank and overlong lines are counted too, so that the numbers in messages match the input.
    ++line_number_;
    return true;
}

LineCounter::LineCounter(int fd, long long from) : fd_(fd), offset_(from) {
    struct stat st {};
    // Only a regular file can be read ahead without taking input away from the reader. For
    // anything else the count is -1, meaning unknown, and the counter is done at once.
    if (from < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        count_ = -1;
        done_ = true;
    }
}

bool LineCounter::step(std::size_t bytes) {
    if (done_) return true;
    if (buffer_.empty()) buffer_.resize(kReadSize);
    while (bytes > 0) {
        // pread leaves the descriptor's own position alone, so a LineReader on the same descriptor
        // is not disturbed.
        const ssize_t r = ::pread(fd_, buffer_.data(), std::min(bytes, buffer_.size()),
                                  static_cast<off_t>(offset_));
        if (r < 0) {
            if (errno == EINTR) continue;
            count_ = -1;
            done_ = true;
            break;
        }
        // A last line with content but no line end is added here. For "a", a blank line and an
        // unterminated "b", the loop has counted 1 and this makes it 2.
        if (r == 0) {
            count_ += content_;
            done_ = true;
            break;
        }
        const char* p = buffer_.data();
        const char* const end = p + r;
        while (p < end) {
            if (!content_) {
                // Most lines have content at once: blanks are skipped by hand.
                while (p < end && blank(*p)) ++p;
                if (p == end) break;
                if (*p == '\n') {
                    ++p;
                    continue;
                }
                content_ = true;
            }
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            // The line goes on in the next block. content_ keeps its value across reads and calls,
            // so the line is counted once, when its end turns up.
            if (nl == nullptr) break;
            ++count_;
            content_ = false;
            p = static_cast<const char*>(nl) + 1;
        }
        offset_ += r;
        bytes -= static_cast<std::size_t>(r);
    }
    if (done_) std::vector<char>().swap(buffer_);
    return done_;
}

long long count_nonblank_lines(int fd, long long from) {
    LineCounter counter(fd, from);
    while (!counter.step(kReadSize)) {
    }
    return counter.count();
}

// ---- progress ------------------------------------------------------------------

Progress::Progress(bool enabled, std::string label)
    : enabled_(enabled),
      label_(std::move(label)),
      start_(std::chrono::steady_clock::now()),
      due_((start_ + kProgressDelay).time_since_epoch().count()) {}

Progress::~Progress() { finish(); }

void Progress::tick() {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now.time_since_epoch().count() < due_.load(std::memory_order_relaxed)) return;
    // A thread that finds another one drawing leaves at once instead of waiting. The time is
    // tested again under the lock, because another thread may have drawn since the first test.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || finished_) return;
    if (now.time_since_epoch().count() < due_.load(std::memory_order_relaxed)) return;
    due_.store((now + kProgressPeriod).time_since_epoch().count(), std::memory_order_relaxed);
    draw_locked(false, {});
}

// The caller holds mutex_. With 1001 lines counted, 1 skipped and 250 done after 5 seconds, the
// total is 1000 and the line shows 25.0%, 50/s and 0:15 left. Without a known total, the
// percentage and the time left are omitted.
void Progress::draw_locked(bool final, std::string_view note) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::size_t done = done_.load(std::memory_order_relaxed);
    const std::size_t invalid = invalid_.load(std::memory_order_relaxed);
    const long long lines = total_.load();
    const long long total = lines >= 0 ? std::max(0LL, lines - skipped_.load()) : -1;
    const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    char buffer[256];
    std::string text = "\r" + label_ + ": " + std::to_string(done);
    if (total >= 0) {
        const double percent =
            total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
        std::snprintf(buffer, sizeof buffer, "/%lld (%.1f%%)", total, percent);
        text += buffer;
    }
    text += " problems";
    std::snprintf(buffer, sizeof buffer, ", %.0f/s, elapsed %s", rate, clock_text(elapsed).c_str());
    text += buffer;
    if (total >= 0 && !final) {
        const double left = static_cast<double>(total) - static_cast<double>(done);
        text += ", left " + (rate > 0.0 ? clock_text(left > 0.0 ? left / rate : 0.0) : std::string("?"));
    }
    if (invalid > 0) text += ", " + std::to_string(invalid) + " invalid";
    if (!note.empty()) {
        text += ", ";
        text += note;
    }
    text += "\033[K";  // clear what an earlier, longer line left
    if (final) text += '\n';
    write_all(2, text);
    drawn_ = !final;
}

// Clears the line before results go to a terminal, so that the two do not mix. A later tick()
// draws it again.
void Progress::erase() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) {
        write_all(2, "\r\033[K");
        drawn_ = false;
    }
}

void Progress::finish(std::string_view note) {
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        // From here on tick() draws nothing, and another call, such as the destructor's, returns
        // early, so the final line appears at most once.
        finished_ = true;
        // The final line sums up every run that did something (a short one
        // shows only this line).
        if (drawn_ || done_.load() > 0 || !note.empty()) draw_locked(true, note);
    }
}

// ---- output --------------------------------------------------------------------

Output::Output(int fd, std::string name, Progress& progress)
    : fd_(fd), name_(std::move(name)), progress_(progress), terminal_(::isatty(fd) == 1) {}

void Output::write(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // filled_ is the arrival time of the oldest waiting text. Later additions do not move it, or a
    // steady trickle could put off the write.
    if (buffer_.empty()) filled_ = now;
    buffer_ += text;
    // Results that come in quick succession go out together, none of them
    // later than a tenth of a second after it came (tick() sees to those
    // followed by none).
    if (terminal_ || buffer_.size() >= kOutputLimit || error_ != 0 ||
        now - filled_ >= kOutputDelay) {
        flush_locked();
    }
}

void Output::tick() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffer_.empty() || error_ != 0) return;
    if (std::chrono::steady_clock::now() - filled_ < kOutputDelay) return;
    try {
        flush_locked();
    } catch (const IoError&) {
        // error_ is set: the next write or flush reports it
    }
}

void Output::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    flush_locked();
}

void Output::flush_locked() {
    // A failure is permanent: later calls throw the same error and write nothing more, since part
    // of the buffer may already be out.
    if (error_ != 0) throw IoError(system_message("cannot write " + name_, error_));
    if (buffer_.empty()) return;
    if (terminal_) progress_.erase();
    if (!write_all(fd_, buffer_)) {
        error_ = errno;
        throw IoError(system_message("cannot write " + name_, error_));
    }
    buffer_.clear();
}

// Called from the interruption thread. Taking the lock waits for a write in progress, so its text
// is neither split nor repeated; a failure here is not reported.
void Output::flush_now() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ != 0 || buffer_.empty()) return;
    if (terminal_) progress_.erase();
    write_all(fd_, buffer_);
    buffer_.clear();
}

// ---- interruption ----------------------------------------------------------------

namespace {

sigset_t interruption_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

Interruption::Interruption(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    const sigset_t set = interruption_signals();
    // New threads inherit the signal mask, so this has to come before any thread is started.
    // Otherwise a signal could reach a thread that has not blocked it and end the process without
    // on_signal_.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this] {
        const sigset_t waited = interruption_signals();
        for (;;) {
            int signal = 0;
            if (sigwait(&waited, &signal) != 0) continue;
            if (stopping_.load()) return;
            // This runs on an ordinary thread, not in a signal handler, so the callback may lock
            // mutexes and write.
            on_signal_(signal);
            // End by the signal itself, so that the shell sees it.
            ::signal(signal, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            // The default action can only take effect once the signal is unblocked in this thread;
            // raise then ends the process. The exit after it is a fallback with the shell's usual
            // status, 130 for SIGINT.
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(signal);
            ::_exit(128 + signal);
        }
    });
}

Interruption::~Interruption() {
    // The flag is set before the signal is sent, so the thread woken from sigwait by this SIGTERM
    // returns instead of treating it as an interruption.
    stopping_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    const sigset_t set = interruption_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace mvprob::cli
