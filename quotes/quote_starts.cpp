#include "quotes/quote_starts.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "quotes/index_file.hpp"
#include "sys/threads.hpp"

namespace quotes {
namespace {

// A worker for each so many bytes, none below twice that: a lone worker costs what it saves.
constexpr std::int64_t kBytesPerWorker = std::int64_t{4} << 20;
constexpr std::int64_t kStripeBytes = std::int64_t{1} << 20;
constexpr int kMostWorkers = 8;
// Stripes a worker may finish before the calling thread has taken them, each.
constexpr std::size_t kAheadPerWorker = 2;
// The most quote starts one read can hold: three characters and an empty line each.
constexpr std::size_t kMostStartsPerRead = kChunk / 4 + 1;

// How the line that runs into a stripe stands.
struct LineIn {
  int column = 0;      // characters so far, modulo a piece's 80
  bool begun = false;  // a character stands in it already
  bool nul = false;
};

// The line that runs out of a stripe begun with `in` and scanned to `end` in `state`.
LineIn line_out(const StripeState& state, std::int64_t end, const LineIn& in) {
  const std::int64_t chars = end - state.origin;
  if (state.head) {
    return {static_cast<int>((in.column + chars) % kPieceChars), in.begun || chars > 0,
            in.nul || state.line_nul};
  }
  return {static_cast<int>(chars % kPieceChars), chars > 0, state.line_nul};
}

// The piece at a stripe's first byte, or begun up to two characters before it, which the
// stripe before left unjudged; judged twice, it decides the same.
FirstPiece first_piece(const LineIn& in) {
  return {in.column <= 2, in.column, in.begun && in.column == 0};
}

StripeState state_at(std::int64_t at, const LineIn& in) {
  StripeState state;
  // A line of full pieces so far stands as one of 80 characters: begun, at a piece's start.
  state.origin = at - (in.begun && in.column == 0 ? kPieceChars : in.column);
  state.line_nul = in.nul;
  return state;
}

struct Stripe {
  StripeState state;  // from the stripe's first LF on
  std::vector<std::int32_t> entries;
  // The pieces before it, judged once their line is known: on the worker where a NUL or a
  // Ctrl-Z stands among them, else on the calling thread where they can count (the line in
  // holds a NUL and the stripe before ends between quotes).
  StripeState head_state;
  std::vector<std::int32_t> head_entries;
  bool head_left = false;
  // No memory for the entries on a worker: the calling thread scans the stripe itself.
  bool short_of_memory = false;
};

class Pass {
 public:
  // Without workers the calling thread scans the whole collection as one stripe.
  Pass(const CollectionFile& file, std::int64_t limit, const ScanPlan& plan, int workers,
       const StartSink& sink)
      : file_(file),
        from_(plan.from),
        limit_(limit),
        stripe_bytes_(plan.stripe_bytes > 0 ? plan.stripe_bytes
                      : workers > 0         ? kStripeBytes
                                            : limit - from_),
        workers_wanted_(workers),
        count_(static_cast<std::size_t>((limit - from_ + stripe_bytes_ - 1) / stripe_bytes_)),
        scan_(plan.scan != nullptr ? plan.scan : widest_scan()),
        sink_(sink) {}

  // The stripes in order, on the workers wanted if they can be had; false on a failed read.
  bool run() {
    bool go_on = true;
    for (std::size_t i = 0; i < count_ && go_on; ++i) {
      if (!threads_.empty()) {
        std::unique_lock lock(mutex_);
        finished_one_.wait(lock, [&] { return holds_[i % ring_] == i; });
        lock.unlock();
        Stripe& stripe = finished_[i % ring_];
        if (!stripe.short_of_memory) {
          go_on = report_stripe(i, stripe);
          lock.lock();
          holds_[i % ring_] = count_;  // the worker's again
          taken_ = i + 1;
          lock.unlock();
          room_.notify_one();
          continue;
        }
        // What the workers hold is given back, and the rest is scanned here.
        stop_workers();
      }
      StripeState state;
      go_on = scan_on_caller(i, end(i), state);
      if (!threads_.empty()) publish(i, state);
      line_ = line_out(state, end(i), line_);
      go_on = go_on && carry_over(state);
    }
    stop_workers();
    return !failed_;
  }

 private:
  std::int64_t start(std::size_t i) const {
    return from_ + static_cast<std::int64_t>(i) * stripe_bytes_;
  }
  std::int64_t end(std::size_t i) const { return std::min(limit_, start(i + 1)); }

  struct Worker {
    Pass* pass;
    ScanBuffer buffer;
  };

  std::int64_t head_end(std::size_t i, const StripeState& state) const {
    return state.head ? end(i) : state.head_end;
  }

  // Each false once the reports are to stop. Scans [start(i), to) here, reporting as it reads.
  bool scan_on_caller(std::size_t i, std::int64_t to, StripeState& state) {
    if (!own_buffer_) own_buffer_ = make_scan_buffer();
    std::vector<std::int32_t>& entries = own_entries_;
    entries.clear();
    std::size_t reported = 0;
    bool go_on = true;
    state = state_at(start(i), line_);
    scan_stripe(file_, start(i), to, first_piece(line_), scan_, own_buffer_, state, entries, [&] {
      go_on = report(state, entries, reported);
      sink_.read_more();
      // The workers start once the first read is in: a pass that stops early reads little.
      if (!workers_asked_) start_workers(workers_wanted_);
      workers_asked_ = true;
      return go_on;
    });
    return go_on;
  }

  // One a worker scanned.
  bool report_stripe(std::size_t i, Stripe& stripe) {
    bool go_on = true;
    if (stripe.head_left && line_.nul && !in_quote_ && head_end(i, stripe.state) > start(i)) {
      StripeState head;
      go_on = scan_on_caller(i, head_end(i, stripe.state), head) && carry_over(head);
    } else {
      std::size_t reported = 0;
      go_on =
          report(stripe.head_state, stripe.head_entries, reported) && carry_over(stripe.head_state);
    }
    std::size_t reported = 0;
    go_on = go_on && report(stripe.state, stripe.entries, reported) && carry_over(stripe.state);
    line_ = line_out(stripe.state, end(i), line_);
    sink_.read_more();
    return go_on;
  }

  bool report(const StripeState& state, std::vector<std::int32_t>& entries, std::size_t& reported) {
    std::span<const std::int32_t> fresh(entries);
    // Inside a quote already, the stripe's first start is none.
    if (reported == 0 && !fresh.empty() && in_quote_ && state.first_starts)
      fresh = fresh.subspan(1);
    reported += entries.size();
    const bool go_on = fresh.empty() || sink_.found(fresh);
    entries.clear();
    return go_on;
  }

  // Carries the state at a stripe's end over to the next; false where the pass ends with it.
  bool carry_over(const StripeState& state) {
    if (state.decided) in_quote_ = state.in_quote;
    failed_ = state.failed;
    return !state.failed && !state.ended;
  }

  void start_workers(int workers) {
    if (workers <= 0 || count_ < 2) return;
    // Room for this thread's starts first; then each worker with a buffer of its own, made
    // here: as many as find memory.
    try {
      own_entries_.reserve(kMostStartsPerRead);
      workers_.reserve(static_cast<std::size_t>(workers));
      while (static_cast<int>(workers_.size()) < workers) {
        workers_.push_back({this, make_scan_buffer()});
      }
    } catch (const std::bad_alloc&) {
    }
    if (workers_.empty()) return;
    try {
      ring_ = kAheadPerWorker * workers_.size();
      finished_.resize(ring_);
      // The most starts a stripe can hold, reserved so that a slot never grows.
      for (Stripe& slot : finished_) {
        slot.entries.reserve(static_cast<std::size_t>(stripe_bytes_ / 4 + 2));
      }
      holds_.assign(ring_, count_);
      outs_.resize(count_);
      out_known_.assign(count_, false);
      lines_.resize(count_);
      threads_.reserve(workers_.size());
    } catch (const std::bad_alloc&) {
      workers_.clear();
      return;
    }
    for (Worker& worker : workers_) {
      pthread_t thread;
      const auto work = [](void* worker) -> void* {
        Worker& self = *static_cast<Worker*>(worker);
        self.pass->work_on(self.buffer);
        return nullptr;
      };
      if (!sys::start_helper_thread(thread, work, &worker)) break;
      threads_.push_back(thread);
    }
  }

  void stop_workers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    lines_in_.notify_all();
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
    threads_.clear();
    workers_.clear();
  }

  bool claim(std::size_t& i) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopping_ || next_ >= count_ || next_ < taken_ + ring_; });
    if (stopping_ || next_ >= count_) return false;
    i = next_++;
    return true;
  }

  // Publishes stripe i's state at its end, from which the lines into the stripes after follow.
  void publish(std::size_t i, const StripeState& state) {
    {
      const std::lock_guard lock(mutex_);
      outs_[i] = state;
      out_known_[i] = true;
      const std::size_t known_before = lines_known_;
      for (; lines_known_ < count_ && out_known_[lines_known_ - 1]; ++lines_known_) {
        lines_[lines_known_] =
            line_out(outs_[lines_known_ - 1], end(lines_known_ - 1), lines_[lines_known_ - 1]);
      }
      if (lines_known_ == known_before) return;
    }
    lines_in_.notify_all();
  }

  void work_on(ScanBuffer& buffer) {
    for (std::size_t i = 0; claim(i);) {
      // The slot is this worker's until marked finished; its buffers keep their room.
      Stripe& stripe = finished_[i % ring_];
      stripe.entries.clear();
      stripe.head_entries.clear();
      stripe.state = {};
      stripe.state.head = true;
      stripe.state.origin = start(i);
      stripe.head_state = {};
      stripe.head_left = false;
      try {
        scan_stripe(file_, start(i), end(i), {}, scan_, buffer, stripe.state, stripe.entries,
                    [] { return true; });
        if (!stripe.state.head_dirty) {
          publish(i, stripe.state);
          stripe.head_left = true;
        } else {
          publish(i, stripe.state);
          LineIn in;
          {
            std::unique_lock lock(mutex_);
            lines_in_.wait(lock, [&] { return stopping_ || lines_known_ > i; });
            if (stopping_) return;
            in = lines_[i];
          }
          stripe.head_state = state_at(start(i), in);
          scan_stripe(file_, start(i), head_end(i, stripe.state), first_piece(in), scan_, buffer,
                      stripe.head_state, stripe.head_entries, [] { return true; });
        }
      } catch (const std::bad_alloc&) {
        stripe = Stripe{};
        stripe.short_of_memory = true;
      }
      {
        const std::lock_guard lock(mutex_);
        holds_[i % ring_] = i;
      }
      finished_one_.notify_one();
    }
  }

  const CollectionFile file_;
  const std::int64_t from_;
  const std::int64_t limit_;
  const std::int64_t stripe_bytes_;
  const int workers_wanted_;
  const std::size_t count_;
  const BlockScan scan_;
  const StartSink& sink_;
  bool in_quote_ = false;  // before the stripe being reported
  LineIn line_;            // the line that runs into it
  bool failed_ = false;
  bool workers_asked_ = false;
  ScanBuffer own_buffer_;
  // The starts of each read scanned here, room made before any worker takes memory.
  std::vector<std::int32_t> own_entries_;

  // Shared with the workers.
  std::mutex mutex_;
  // One for each kind of waiter: a wake-up for all costs every stripe a round of switches.
  std::condition_variable room_;          // a stripe handed back: the workers may claim one more
  std::condition_variable lines_in_;      // how the line runs into more stripes is known
  std::condition_variable finished_one_;  // a stripe finished: the calling thread takes it
  std::vector<pthread_t> threads_;
  std::vector<Worker> workers_;  // made before the threads, one for each
  std::size_t ring_ = 0;  // stripes in flight at most: finished and not yet taken, or being made
  std::vector<Stripe> finished_;
  std::vector<std::size_t> holds_;  // the stripe each place of finished_ holds, count_ if none
  std::size_t next_ = 1;            // the next stripe to claim: the first is scanned here
  std::size_t taken_ = 0;           // stripes the calling thread has handed back
  std::vector<StripeState> outs_;   // each stripe's state at its end, once scanned
  std::vector<bool> out_known_;
  std::vector<LineIn> lines_;  // the line that runs into each stripe
  std::size_t lines_known_ = 1;
  bool stopping_ = false;
};

int default_workers(std::int64_t bytes) {
  const int processors = sys::usable_processors();
  if (processors < 2 || bytes < 2 * kBytesPerWorker) return 0;
  return static_cast<int>(
      std::min<std::int64_t>({bytes / kBytesPerWorker, processors, kMostWorkers}));
}

}  // namespace

bool scan_quote_starts(const CollectionFile& file, const StartSink& sink, const ScanPlan& plan) {
  // A piece begins after the byte before it; its entry is one past its first byte.
  const std::int64_t limit = std::min<std::int64_t>(file.size, kLargestEntry - 1);
  if (plan.from >= limit) return true;
  Pass pass(file, limit, plan,
            plan.workers >= 0 ? plan.workers : default_workers(limit - plan.from), sink);
  return pass.run();
}

}  // namespace quotes
