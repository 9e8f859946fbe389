#include "cli/batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cli/extras.hpp"
#include "cli/io.hpp"
#include "cli/text.hpp"
#include "mvprob.hpp"

namespace mvprob::cli {

namespace {

constexpr const char* kLabel = "mvprob batch";

void say(const std::string& message) { std::cerr << kLabel << ": " << message << std::endl; }

// Input lines handed to the computer at once: their text, one after another.
struct Chunk {
    std::string text;
    std::vector<std::size_t> end;    // line i is text[end[i-1] .. end[i])
    std::vector<std::size_t> line;   // its number in the input
    std::vector<char> too_long;      // it was longer than the limit (no text kept)

    std::size_t size() const { return line.size(); }
    std::string_view at(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : end[i - 1];
        return std::string_view(text).substr(begin, end[i] - begin);
    }
    void add(std::string_view s, std::size_t number, bool longer) {
        if (!longer) text += s;
        end.push_back(text.size());
        line.push_back(number);
        too_long.push_back(longer ? 1 : 0);
    }
};

Result rejected() {
    Result r;
    r.value = r.error = r.error_bound = std::numeric_limits<double>::quiet_NaN();
    r.log_value = r.log_error_bound = r.value;
    r.status = Status::invalid_input;
    return r;
}

// Threads for parsing: calls fn(worker, i) for every i of a range, spread
// over the workers (worker 0 is the caller).
class Pool {
public:
    using Task = std::function<void(int, std::size_t)>;

    explicit Pool(int threads) : threads_(threads) {
        for (int t = 1; t < threads_; ++t) workers_.emplace_back([this, t] { loop(t); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        start_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int size() const { return threads_; }

    void run(std::size_t count, const Task& task) {
        if (threads_ == 1 || count < 2 * kBlock) {
            for (std::size_t i = 0; i < count; ++i) task(0, i);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &task;
            count_ = count;
            next_.store(0);
            busy_ = threads_ - 1;
            failure_ = nullptr;
            ++generation_;
        }
        start_.notify_all();
        work(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        task_ = nullptr;
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    static constexpr std::size_t kBlock = 16;

    void loop(int t) {
        std::size_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_) return;
                seen = generation_;
            }
            work(t);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    void work(int t) {
        try {
            for (;;) {
                const std::size_t b = next_.fetch_add(kBlock);
                if (b >= count_) return;
                const std::size_t e = std::min(b + kBlock, count_);
                for (std::size_t i = b; i < e; ++i) (*task_)(t, i);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            next_.store(count_);
        }
    }

    int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const Task* task_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    int busy_ = 0;
    std::size_t generation_ = 0;
    bool quit_ = false;
    std::exception_ptr failure_;
};

// How the batch reads and writes.
struct Layout {
    Format input;
    Format output;
    const CsvLayout& csv;
    const BatchConfig& config;
};

// Parsing threads for --threads: as many, at most four per core (as the
// library's batch); 0: one per core.
int worker_threads(int threads) {
    const int cores = mvprob::processor_count();
    return threads > 0 ? std::min(threads, 4 * cores) : cores;
}

// Parses chunks of lines into records on a pool of threads.
class Parser {
public:
    Parser(const Layout& layout, MatrixCache& cache)
        : layout_(layout),
          cache_(cache),
          pool_(worker_threads(layout.config.defaults.options.threads)),
          cells_(static_cast<std::size_t>(pool_.size())) {}

    // Parses chunk into records (resized to its size; their storage is reused).
    void parse(const Chunk& chunk, std::vector<Record>& records) {
        const std::size_t n = chunk.size();
        records.resize(n);
        std::atomic<std::size_t> bytes{0};
        const BatchConfig& config = layout_.config;
        pool_.run(n, [&](int worker, std::size_t i) {
            Record& r = records[i];
            r.reset();
            r.line = chunk.line[i];
            if (chunk.too_long[i]) {
                r.error = "the line is longer than " + std::to_string(config.max_line) + " bytes";
            } else if (layout_.input == Format::jsonl) {
                parse_json_record(chunk.at(i), config.defaults, cache_, r);
            } else {
                layout_.csv.parse_row(chunk.at(i), config.defaults, cache_, r,
                                      cells_[static_cast<std::size_t>(worker)]);
            }
            bytes.fetch_add(sizeof(double) * (r.lower.size() + r.upper.size() + r.mean.size() +
                                              r.matrix.size()),
                            std::memory_order_relaxed);
        });
        const std::size_t per_problem = sizeof(Record) + bytes.load() / std::max<std::size_t>(n, 1);
        const std::size_t fits = std::max<std::size_t>(16, kParsedBytes / per_problem);
        limit_ = std::min({config.chunk_problems, fits, 2 * limit_});
    }

    // Problems per chunk: grows from a small first chunk (an early first
    // result) to the configured size, and shrinks for problems that hold
    // much memory once parsed.
    std::size_t chunk_limit() const { return limit_; }

private:
    static constexpr std::size_t kFirstChunk = 256;
    static constexpr std::size_t kParsedBytes = 64u << 20;

    const Layout& layout_;
    MatrixCache& cache_;
    Pool pool_;
    std::vector<std::vector<std::string>> cells_;  // CSV scratch, one per worker
    std::size_t limit_ = kFirstChunk;
};

// Computes chunks of records on a thread of its own while the reader reads
// and parses the next one, and writes their results in input order as they
// come.
class Computer {
public:
    Computer(const Layout& layout, Output& output, Progress& progress)
        : layout_(layout),
          options_(layout.config.defaults.options),
          output_(output),
          progress_(progress),
          solver_(options_) {
        thread_ = std::thread([this] { run(); });
    }
    ~Computer() { close(); }
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;

    // Waits until the computer takes the records; false if it failed (then
    // it takes no more). records is left with storage to reuse.
    bool submit(std::vector<Record>& records) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return !full_ || failure_; });
        if (failure_) return false;
        slot_.swap(records);
        full_ = true;
        if (!spare_.empty()) {
            records.swap(spare_.back());
            spare_.pop_back();
        } else {
            records.clear();
        }
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // No more chunks: waits for the last one.
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    std::exception_ptr failure() const { return failure_; }
    std::size_t invalid() const { return invalid_; }

private:
    void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return full_ || closed_; });
                if (!full_) return;
                records_.swap(slot_);
                full_ = false;
            }
            space_.notify_one();
            try {
                process();
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
                space_.notify_all();
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (spare_.size() < 2) {
                spare_.emplace_back();
                spare_.back().swap(records_);
            }
        }
    }

    void process() {
        const std::size_t n = records_.size();
        results_.assign(n, Result{});
        ready_flags_.assign(n, 0);
        cursor_ = 0;
        normal_.clear();
        normal_at_.clear();
        student_.clear();
        student_at_.clear();
        quantile_at_.clear();
        quantiles_.assign(n, QuantileResult{});
        for (std::size_t i = 0; i < n; ++i) {
            const Record& r = records_[i];
            if (!r.error.empty()) {
                ready_flags_[i] = 1;
                continue;
            }
            const Options* own = r.own_options ? &r.options : nullptr;
            if (r.is_quantile) {
                quantile_at_.push_back(i);
                continue;
            }
            if (r.student) {
                student_.push_back(TProblem{r.lower, r.upper, r.matrix_span(), r.df, r.mean, own});
                student_at_.push_back(i);
            } else {
                normal_.push_back(NormalProblem{r.lower, r.upper, r.matrix_span(), r.mean, own});
                normal_at_.push_back(i);
            }
        }
        emit(n);
        // Normal and t records in one batch, in input order, so that they
        // share the threads.
        mixed_.clear();
        mixed_at_.clear();
        for (std::size_t a = 0, b = 0; a < normal_.size() || b < student_.size();) {
            if (b == student_.size() || (a < normal_.size() && normal_at_[a] < student_at_[b])) {
                mixed_.push_back(AnyProblem{&normal_[a], nullptr});
                mixed_at_.push_back(normal_at_[a++]);
            } else {
                mixed_.push_back(AnyProblem{nullptr, &student_[b]});
                mixed_at_.push_back(student_at_[b++]);
            }
        }
        if (!mixed_.empty()) {
            solver_.solve(mixed_, [&](std::size_t k, const Result& r) {
                deliver(n, mixed_at_[k], r);
            });
        }
        // Quantile records one at a time, each probability of the search on
        // the batch's threads.
        for (const std::size_t at : quantile_at_) {
            const Record& rec = records_[at];
            Options o = rec.own_options ? rec.options : options_;
            o.threads = options_.threads;
            QuantileResult& q = quantiles_[at];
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
            Result r;
            r.status = q.status;
            deliver(n, at, r);
        }
        emit(n);
    }

    void deliver(std::size_t n, std::size_t at, const Result& r) {
        results_[at] = r;
        ready_flags_[at] = 1;
        emit(n);
    }

    // Writes the results that are ready from the cursor on.
    void emit(std::size_t n) {
        text_.clear();
        std::size_t done = 0, invalid = 0;
        while (cursor_ < n && ready_flags_[cursor_]) {
            const Record& rec = records_[cursor_];
            Result& r = results_[cursor_];
            message_.clear();
            if (!rec.error.empty()) {
                r = rejected();
                message_ = "line " + std::to_string(rec.line) + ": " + rec.error;
            } else if (r.status == Status::invalid_input) {
                message_ = "line " + std::to_string(rec.line) + ": " + r.message;
            }
            if (r.status == Status::invalid_input) ++invalid;
            if (rec.is_quantile && rec.error.empty()) {
                QuantileResult& q = quantiles_[cursor_];
                if (q.status == Status::invalid_input) {
                    message_ = "line " + std::to_string(rec.line) + ": " + q.message;
                }
                if (layout_.output == Format::jsonl) {
                    append_json_quantile(text_, rec.has_id ? rec.id_json : std::string_view{}, q,
                                         rec.tail, q.status == Status::invalid_input ? message_ : q.message);
                } else {
                    // CSV: c in value, its bound in error_bound.
                    Result c;
                    c.value = q.value;
                    c.error = c.error_bound = q.error_bound;
                    c.log_value = c.log_error_bound = std::numeric_limits<double>::quiet_NaN();
                    c.evaluations = q.evaluations;
                    c.status = q.status;
                    c.method = Method::direct;
                    append_csv_result(text_, rec.has_id ? rec.id_text : std::string_view{}, c, message_);
                }
                r = Result{};
                ++done;
                ++cursor_;
                continue;
            }
            if (layout_.output == Format::jsonl) {
                append_json_result(text_, rec.has_id ? rec.id_json : std::string_view{}, r, message_);
            } else {
                append_csv_result(text_, rec.has_id ? rec.id_text : std::string_view{}, r, message_);
            }
            r = Result{};
            ++done;
            ++cursor_;
        }
        if (done == 0) return;
        output_.write(text_);
        progress_.add(done, invalid);
        invalid_ += invalid;
    }

    const Layout& layout_;
    Options options_;
    Output& output_;
    Progress& progress_;
    Solver solver_;  // the batch's threads, kept from chunk to chunk

    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::vector<Record> slot_;
    std::vector<std::vector<Record>> spare_;  // computed chunks' storage, for reuse
    bool full_ = false;
    bool closed_ = false;
    std::exception_ptr failure_;

    // The chunk being computed.
    std::vector<Record> records_;
    std::vector<Result> results_;
    std::vector<char> ready_flags_;
    std::size_t cursor_ = 0;
    std::vector<NormalProblem> normal_;
    std::vector<std::size_t> normal_at_;
    std::vector<TProblem> student_;
    std::vector<std::size_t> student_at_;
    std::vector<AnyProblem> mixed_;
    std::vector<std::size_t> mixed_at_;
    std::vector<std::size_t> quantile_at_;
    std::vector<QuantileResult> quantiles_;
    std::string text_, message_;
    std::size_t invalid_ = 0;

    std::thread thread_;
};

// What the interruption thread may reach: set while they live.
struct Reachable {
    std::mutex mutex;
    Output* output = nullptr;
    Progress* progress = nullptr;
};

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

    std::thread counter;
    if (progress.enabled()) {
        // From where the reader starts (before it reads anything).
        const long long start = static_cast<long long>(::lseek(in_fd, 0, SEEK_CUR));
        counter = std::thread([&progress, in_fd, start] {
            const long long lines = count_nonblank_lines(in_fd, start);
            if (lines >= 0) progress.set_total(lines);
        });
    }
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{counter};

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
        Parser parser(layout, cache);
        Computer computer(layout, output, progress);
        Chunk chunk;
        std::vector<Record> records;
        bool running = true;
        auto submit = [&] {
            if (chunk.size() == 0) return;
            parser.parse(chunk, records);
            chunk = Chunk{};
            running = computer.submit(records);
        };
        bool have = any && in_format == Format::jsonl;  // a CSV's first line is its header
        if (any && !have) have = next();
        while (have && running) {
            chunk.add(line, reader.line_number(), too_long);
            // Hand the chunk over when it is full, or before waiting for input.
            if (chunk.size() >= parser.chunk_limit() || chunk.text.size() >= config.chunk_bytes ||
                (!reader.line_buffered() && !reader.input_ready())) {
                submit();
            }
            have = next();
        }
        if (running) submit();
        computer.close();
        if (std::exception_ptr f = computer.failure()) std::rethrow_exception(f);
        output.flush();
        if (computer.invalid() > 0) status = kExitInvalid;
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
    if (out_fd != 1 && ::close(out_fd) != 0 && status != kExitIo) {
        say(system_message("cannot write " + out_name, errno));
        return kExitIo;
    }
    return status;
}

}  // namespace mvprob::cli
