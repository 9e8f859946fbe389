#include "cli/batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <functional>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/extras.hpp"
#include "cli/io.hpp"
#include "cli/text.hpp"
#include "mvprob.hpp"

namespace mvprob::cli {

namespace {

constexpr const char* kLabel = "mvprob batch";
// How often the reading thread looks after the output and the progress line
// while it waits for results, and for input.
constexpr auto kIdlePeriod = std::chrono::milliseconds(50);
constexpr auto kInputWait = std::chrono::milliseconds(50);

void say(const std::string& message) { std::cerr << kLabel << ": " << message << std::endl; }

Result rejected() {
    Result r;
    r.value = r.error = r.error_bound = std::numeric_limits<double>::quiet_NaN();
    r.log_value = r.log_error_bound = r.value;
    r.status = Status::invalid_input;
    return r;
}

// How the batch reads and writes.
struct Layout {
    Format input;
    Format output;
    const CsvLayout& csv;
    const BatchConfig& config;
};

// One input line on its way through the solver's stream: read on the
// reading thread, parsed, computed and formatted on a solver thread, written
// from the delivery path. Slot i % slots holds line i; the stream's window
// keeps it from being reused before its result is written.
struct Slot {
    std::string text;
    std::size_t line = 0;
    bool too_long = false;
    Record record;
    QuantileResult quantile;
    std::string out, message;  // the result's text, and its message scratch
    bool invalid = false;
    std::size_t bytes = 0;     // input and parsed data held, for the memory bound
};

// Large storage is given back once its line is written, so that the slots
// of a stream of large problems do not keep it all.
constexpr std::size_t kKeptBytes = 1 << 16;

template <class T>
void release_large(std::vector<T>& v) {
    if (v.capacity() * sizeof(T) > kKeptBytes) std::vector<T>().swap(v);
}

// Parses, computes and formats slot's line on a solver thread.
Result process(const Layout& layout, MatrixCache& cache, std::vector<std::string>& cells,
               Slot& slot, Solver::Worker& worker) {
    const BatchConfig& config = layout.config;
    Record& rec = slot.record;
    rec.reset();
    rec.line = slot.line;
    if (slot.too_long) {
        rec.error = "the line is longer than " + std::to_string(config.max_line) + " bytes";
    } else if (layout.input == Format::jsonl) {
        parse_json_record(slot.text, config.defaults, cache, rec);
    } else {
        layout.csv.parse_row(slot.text, config.defaults, cache, rec, cells);
    }
    slot.bytes += sizeof(double) * (rec.lower.size() + rec.upper.size() + rec.mean.size() +
                                    rec.matrix.size());
    const std::string_view id_json = rec.has_id ? rec.id_json : std::string_view{};
    const std::string_view id_text = rec.has_id ? rec.id_text : std::string_view{};
    slot.out.clear();
    slot.message.clear();
    Result r;
    if (!rec.error.empty()) {
        r = rejected();
        slot.message = "line " + std::to_string(rec.line) + ": " + rec.error;
    } else if (rec.is_quantile) {
        // One search on this thread (a batch runs one problem per thread).
        Options o = rec.own_options ? rec.options : config.defaults.options;
        o.threads = 1;
        QuantileResult& q = slot.quantile;
        try {
            q = rec.student ? t_quantile(rec.quantile, rec.matrix_span(), rec.df, rec.mean,
                                         rec.tail, o)
                            : normal_quantile(rec.quantile, rec.matrix_span(), rec.mean,
                                              rec.tail, o);
        } catch (const std::invalid_argument& e) {
            q = QuantileResult{};
            q.value = q.error_bound = q.probability = q.probability_error_bound =
                std::numeric_limits<double>::quiet_NaN();
            q.status = Status::invalid_input;
            q.message = e.what();
        }
        slot.invalid = q.status == Status::invalid_input;
        if (slot.invalid) slot.message = "line " + std::to_string(rec.line) + ": " + q.message;
        if (layout.output == Format::jsonl) {
            append_json_quantile(slot.out, id_json, q, rec.tail,
                                 slot.invalid ? slot.message : q.message);
        } else {
            // CSV: c in value, its bound in error_bound.
            Result c;
            c.value = q.value;
            c.error = c.error_bound = q.error_bound;
            c.log_value = c.log_error_bound = std::numeric_limits<double>::quiet_NaN();
            c.evaluations = q.evaluations;
            c.status = q.status;
            c.method = Method::direct;
            append_csv_result(slot.out, id_text, c, slot.message);
        }
        r.status = q.status;
        return r;
    } else {
        const Options* own = rec.own_options ? &rec.options : nullptr;
        r = rec.student
                ? worker.t_probability(TProblem{rec.lower, rec.upper, rec.matrix_span(), rec.df,
                                                rec.mean, own})
                : worker.normal_probability(
                      NormalProblem{rec.lower, rec.upper, rec.matrix_span(), rec.mean, own});
        if (r.status == Status::invalid_input) {
            slot.message = "line " + std::to_string(rec.line) + ": " + r.message;
        }
    }
    slot.invalid = r.status == Status::invalid_input;
    if (layout.output == Format::jsonl) {
        append_json_result(slot.out, id_json, r, slot.message);
    } else {
        append_csv_result(slot.out, id_text, r, slot.message);
    }
    return r;
}

// What the interruption thread may reach: set while they live.
struct Reachable {
    std::mutex mutex;
    Output* output = nullptr;
    Progress* progress = nullptr;
};

// Compares device and inode, so another path or a link to the same file is recognized. Only
// regular files count, which leaves a device such as /dev/null usable as both input and output. An
// output that does not exist yet gives false.
bool same_file(int fd, const std::string& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && S_ISREG(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int run(const BatchConfig& config, Reachable& reachable, int in_fd, const std::string& in_name,
        int out_fd, const std::string& out_name) {
    Progress progress(!config.quiet && ::isatty(2) == 1, kLabel);
    Output output(out_fd, out_name, progress);
    {
        std::lock_guard<std::mutex> lock(reachable.mutex);
        reachable.output = &output;
        reachable.progress = &progress;
    }
    // Everything below ends before `output` and `progress` do.
    struct Unreach {
        Reachable& r;
        ~Unreach() {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.output = nullptr;
            r.progress = nullptr;
        }
    } unreach{reachable};

    // The progress line's total: the reading thread counts the input's
    // lines ahead of itself, from where it starts reading.
    LineCounter counter(in_fd, progress.enabled()
                                   ? static_cast<long long>(::lseek(in_fd, 0, SEEK_CUR))
                                   : -1);
    auto count_ahead = [&](std::size_t bytes) {
        if (!counter.done() && counter.step(bytes) && counter.count() >= 0) {
            progress.set_total(counter.count());
        }
    };

    LineReader reader(in_fd, in_name, config.max_line);
    std::string line;
    bool too_long = false;
    std::string read_error;
    auto next = [&]() -> bool {
        try {
            while (reader.next(line, too_long)) {
                if (too_long || !trim(line).empty()) return true;
            }
        } catch (const IoError& e) {
            read_error = e.what();
        }
        return false;
    };

    // The first line with content tells the format (after a byte order mark).
    const bool any = next();
    if (any && !too_long && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (!read_error.empty()) {
        progress.finish();
        say(read_error);
        return kExitIo;
    }
    Format in_format = Format::jsonl;
    if (config.input_format) {
        in_format = *config.input_format;
    } else if (any) {
        // A first line too long to keep may be blank in the bytes kept.
        const std::string_view first = trim(line);
        if (first.empty() || first.front() != '{') in_format = Format::csv;
    }
    const Format out_format = config.output_format.value_or(in_format);

    CsvLayout csv;
    if (any && in_format == Format::csv) {
        std::string e = too_long ? "the CSV header is longer than " +
                                       std::to_string(config.max_line) + " bytes"
                                 : csv.parse_header(line, config.defaults.ignore_unknown_keys);
        if (!e.empty()) {
            progress.finish();
            say(in_name + ", line " + std::to_string(reader.line_number()) + ": " + e +
                (config.input_format ? ""
                                     : " (the input is read as CSV: its first line does not "
                                       "start with '{')"));
            return kExitIo;
        }
        progress.set_skipped(static_cast<long long>(reader.line_number()));
    }

    int status = kExitOk;
    try {
        if (out_format == Format::csv) output.write(csv_result_header());
        MatrixCache cache(config.defaults.matrix);
        const Layout layout{in_format, out_format, csv, config};
        // The batch's threads compute; this thread reads and submits lines
        // and, while it waits, sends the output on time and redraws the
        // progress line (the solver has one thread more, computing nothing).
        Options solver_options = config.defaults.options;
        const int computing =
            solver_options.threads > 0 ? solver_options.threads : processor_count();
        solver_options.threads = computing + 1;
        Solver solver(solver_options);
        const std::size_t window =
            std::max(config.chunk_problems, 4 * static_cast<std::size_t>(computing));
        auto idle = [&] {
            output.tick();
            progress.tick();
            count_ahead(std::size_t{1} << 20);
        };
        std::vector<Slot> slots(window);
        std::atomic<std::size_t> held{0};  // bytes of the lines in the window
        const std::size_t held_limit = 8 * config.chunk_bytes;
        std::size_t invalid = 0;
        std::size_t submitted = 0;
        auto on_result = [&](std::size_t i, const Result&) {
            Slot& slot = slots[i % window];
            output.write(slot.out);
            progress.add(1, slot.invalid ? 1 : 0);
            if (slot.invalid) ++invalid;
            held.fetch_sub(slot.bytes, std::memory_order_relaxed);
            slot.bytes = 0;
            release_large(slot.record.matrix);
            release_large(slot.record.lower);
            release_large(slot.record.upper);
            release_large(slot.record.mean);
            if (slot.text.capacity() > kKeptBytes) std::string().swap(slot.text);
        };
        auto feed = [&](Solver::Queue& q) {
            bool have = any && in_format == Format::jsonl;  // a CSV's first line is its header
            if (any && !have) have = next();
            while (have && !q.stopped()) {
                q.drain(window - 1);  // the slot's last line is written
                Slot& slot = slots[submitted % window];
                slot.line = reader.line_number();
                slot.too_long = too_long;
                slot.text.assign(too_long ? std::string_view{} : std::string_view(line));
                slot.bytes = sizeof(Slot) + slot.text.size();
                held.fetch_add(slot.bytes, std::memory_order_relaxed);
                q.submit([&layout, &cache, &held, &slot](Solver::Worker& w) {
                    thread_local std::vector<std::string> cells;  // CSV scratch
                    const std::size_t before = slot.bytes;
                    Result r = process(layout, cache, cells, slot, w);
                    held.fetch_add(slot.bytes - before, std::memory_order_relaxed);
                    return r;
                });
                ++submitted;
                // Memory stays bounded for large problems too.
                while (held.load(std::memory_order_relaxed) > held_limit &&
                       q.submitted() > q.delivered() && !q.stopped()) {
                    q.drain(q.submitted() - q.delivered() - 1);
                }
                count_ahead(4 * slot.text.size() + 4096);
                // Input that is slow to come: the output and the progress
                // line are kept up to date meanwhile.
                if (!reader.line_buffered()) {
                    while (!q.stopped() && !reader.input_ready(kInputWait)) idle();
                }
                have = next();
            }
        };
        solver.stream(feed, on_result, window, idle, kIdlePeriod);
        output.flush();
        if (invalid > 0) status = kExitInvalid;
    } catch (const IoError& e) {
        progress.finish();
        say(e.what());
        return kExitIo;
    }
    progress.finish();
    if (!read_error.empty()) {
        say(read_error);
        return kExitIo;
    }
    return status;
}

}  // namespace

int run_batch(const BatchConfig& config) {
    Reachable reachable;
    // Before any thread starts: an interrupted run keeps what is written.
    Interruption interruption([&reachable](int) {
        std::lock_guard<std::mutex> lock(reachable.mutex);
        // The pointers are null before run() has set them and after it has ended; then only the
        // plain message is written.
        if (reachable.output != nullptr) reachable.output->flush_now();
        if (reachable.progress != nullptr && reachable.progress->enabled()) {
            reachable.progress->finish("interrupted");
        } else {
            const char m[] = "mvprob batch: interrupted\n";
            [[maybe_unused]] const ssize_t w = ::write(2, m, sizeof m - 1);
        }
    });

    int in_fd = 0;
    std::string in_name = "standard input";
    if (config.input != "-") {
        in_fd = ::open(config.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) {
            say(system_message("cannot open " + config.input, errno));
            return kExitIo;
        }
        in_name = config.input;
    }
    int out_fd = 1;
    std::string out_name = "standard output";
    if (config.output != "-") {
        // Has to come before the open below, whose O_TRUNC would empty the input. It also covers
        // standard input redirected from a file.
        if (same_file(in_fd, config.output)) {
            say("the output " + config.output + " is the input file");
            if (in_fd != 0) ::close(in_fd);
            return kExitUsage;
        }
        out_fd = ::open(config.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out_fd < 0) {
            say(system_message("cannot open " + config.output, errno));
            if (in_fd != 0) ::close(in_fd);
            return kExitIo;
        }
        out_name = config.output;
    }
    const int status = run(config, reachable, in_fd, in_name, out_fd, out_name);
    if (in_fd != 0) ::close(in_fd);
    // A write error may show up only when the file is closed, so a failing close() turns the run
    // into an I/O failure. close() is called in any case; the status test only prevents a second
    // message after one already given.
    if (out_fd != 1 && ::close(out_fd) != 0 && status != kExitIo) {
        say(system_message("cannot write " + out_name, errno));
        return kExitIo;
    }
    return status;
}

}  // namespace mvprob::cli
