#include "quotes/quote_starts.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "sys/io.hpp"
#include "sys/threads.hpp"

namespace quotes {
namespace {

// A worker for each so many bytes, none below twice that: a lone worker costs what it saves.
constexpr std::int64_t kBytesPerWorker = std::int64_t{4} << 20;
constexpr std::int64_t kStripeBytes = std::int64_t{1} << 20;
constexpr int kMostWorkers = 14;
// Stripes in flight for each worker: scanned and not yet reported, or being scanned.
constexpr std::size_t kSlotsPerWorker = 2;

// How the line that runs into a stripe stands.
struct LineIn {
  std::int64_t origin = 0;  // where its characters began, moved on by each CR dropped since
  bool nul = false;         // a NUL stands in it
};

// The line that runs out of a stripe begun at `start` with `in`, scanned in `state`.
LineIn line_out(const StripeState& state, std::int64_t start, const LineIn& in) {
  if (state.head) return {in.origin + state.origin - start, in.nul || state.line_nul};
  return {state.origin, state.line_nul};
}

// The piece at a stripe's first byte, or begun up to two characters before it, which the
// stripe before left unjudged; judged twice, it decides the same.
FirstPiece first_piece(std::int64_t at, const LineIn& in) {
  const auto column = static_cast<int>((at - in.origin) % kPieceChars);
  return {column <= 2, column, at > in.origin && column == 0};
}

// Some of a stripe's pieces, scanned, and how many entries they wrote.
struct Part {
  StripeState state;
  std::size_t count = 0;
  bool scanned = false;
};

// A stripe's results. A worker scans its pieces from the first LF on (`rest`) without the line
// that runs in; those before it (`head`) it judges once that line is known, where a NUL or a
// Ctrl-Z stands among them, and the calling thread where they can count otherwise (the line
// holds a NUL and the stripe before ends between quotes). Stripes scanned knowing the line are
// all head.
struct Slot {
  std::mutex mutex;
  std::condition_variable turned;
  std::uint32_t turn = 0;           // 2i while stripe i may be scanned into it, 2i + 1 once it is
  std::int32_t* entries = nullptr;  // rest's, then head's
  Part head;
  Part rest;
};

class Pass {
 public:
  Pass(const CollectionFile& file, std::int64_t limit, const ScanPlan& plan, int workers,
       const StartSink& sink)
      : file_(file),
        limit_(limit),
        stripe_bytes_(plan.stripe_bytes > 0 ? plan.stripe_bytes
                      : workers > 0         ? kStripeBytes
                                            : static_cast<std::int64_t>(kOwnReads)),
        count_(static_cast<std::uint32_t>((limit + stripe_bytes_ - 1) / stripe_bytes_)),
        scan_(plan.scan != nullptr ? plan.scan : widest_scan()),
        sink_(sink) {
    if (workers > 0 && count_ > 1) start_workers(workers);
    if (slots_.empty()) make_slots(1);  // the calling thread's own
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass() { stop_workers(); }

  // The stripes in order; false on a failed read.
  bool run() {
    for (std::uint32_t i = 0; i < count_; ++i) {
      Slot& slot = slot_of(i);
      if (threads_.empty()) {
        judge_head(i, slot, line_, own_buffer(), end(i));
      } else {
        await_turn(slot, 2 * i + 1);
      }
      const bool go_on = report(i, slot);
      pass_turn(slot, 2 * (i + static_cast<std::uint32_t>(slots_.size())));
      sink_.read_more();
      if (!go_on) break;
    }
    return !failed_;
  }

 private:
  std::int64_t start(std::uint32_t i) const { return static_cast<std::int64_t>(i) * stripe_bytes_; }
  std::int64_t end(std::uint32_t i) const { return std::min(limit_, start(i + 1)); }
  Slot& slot_of(std::uint32_t i) { return slots_[i % slots_.size()]; }
  // False on a stop.
  bool await_turn(Slot& slot, std::uint32_t turn) {
    std::unique_lock lock(slot.mutex);
    slot.turned.wait(lock, [&] { return slot.turn == turn || stopping_; });
    return !stopping_;
  }
  static void pass_turn(Slot& slot, std::uint32_t turn) {
    {
      const std::lock_guard lock(slot.mutex);
      slot.turn = turn;
    }
    slot.turned.notify_all();
  }
  ScanBuffer& own_buffer() {
    if (!own_buffer_.bytes) own_buffer_ = make_scan_buffer(kOwnReads);
    return own_buffer_;
  }

  // The pieces of stripe i before `to`, with the line that runs in known.
  void judge_head(std::uint32_t i, Slot& slot, const LineIn& in, ScanBuffer& buffer,
                  std::int64_t to) {
    slot.head = {{.origin = in.origin, .line_nul = in.nul}, 0, true};
    slot.head.count = scan_stripe(file_, start(i), to, first_piece(start(i), in), scan_, buffer,
                                  slot.head.state, slot.entries + slot.rest.count);
  }

  // Stripe i on a worker, without the line that runs in but for the first.
  void scan_on_worker(std::uint32_t i, Slot& slot, ScanBuffer& buffer) {
    slot.rest = {};
    if (i == 0) {
      judge_head(0, slot, {}, buffer, end(0));
      publish(0, slot.head.state);
      return;
    }
    slot.head = {};
    slot.rest = {{.origin = start(i), .head = true, .head_end = end(i)}, 0, true};
    slot.rest.count =
        scan_stripe(file_, start(i), end(i), {}, scan_, buffer, slot.rest.state, slot.entries);
    publish(i, slot.rest.state);
    if (!slot.rest.state.head_dirty) return;
    if (const std::optional<LineIn> in = line_into(i)) {
      judge_head(i, slot, *in, buffer, slot.rest.state.head_end);
    }
  }

  bool report(std::uint32_t i, Slot& slot) {
    if (slot.rest.scanned && !slot.head.scanned && line_.nul && !in_quote_ &&
        slot.rest.state.head_end > start(i)) {
      judge_head(i, slot, line_, own_buffer(), slot.rest.state.head_end);
    }
    const bool go_on = (!slot.head.scanned || report(slot.head, slot.entries + slot.rest.count)) &&
                       (!slot.rest.scanned || report(slot.rest, slot.entries));
    line_ = line_out(slot.rest.scanned ? slot.rest.state : slot.head.state, start(i), line_);
    return go_on;
  }

  // False where the pass ends with the part.
  bool report(const Part& part, const std::int32_t* entries) {
    std::span<const std::int32_t> fresh(entries, part.count);
    // Inside a quote already, the part's first start is none.
    if (!fresh.empty() && in_quote_ && part.state.first_starts) fresh = fresh.subspan(1);
    if (part.state.decided) in_quote_ = part.state.in_quote;
    failed_ = part.state.failed;
    return (fresh.empty() || sink_.found(fresh)) && !part.state.failed && !part.state.ended;
  }

  // Room for each slot's entries, in one block that only the pages written take up.
  void make_slots(std::size_t count) {
    const std::size_t room = entry_room(stripe_bytes_);
    entries_.reset(new std::int32_t[count * room]);
    slots_ = std::vector<Slot>(count);
    for (std::size_t k = 0; k < count; ++k) {
      slots_[k].entries = entries_.get() + k * room;
      slots_[k].turn = static_cast<std::uint32_t>(2 * k);
    }
  }

  // As many workers as find memory and threads; none where the memory cannot be had.
  void start_workers(int wanted) {
    try {
      make_slots(kSlotsPerWorker * static_cast<std::size_t>(wanted));
      outs_.resize(count_);
      out_known_.assign(count_, false);
      lines_.resize(count_);
      while (buffers_.size() < static_cast<std::size_t>(wanted)) {
        buffers_.push_back(make_scan_buffer(kWorkerReads));
      }
      threads_.start(
          buffers_.size(),
          [](void* pass) -> void* {
            static_cast<Pass*>(pass)->work();
            return nullptr;
          },
          this);
    } catch (const std::bad_alloc&) {
      slots_.clear();
      buffers_.clear();
    }
  }

  void stop_workers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    lines_in_.notify_all();
    for (Slot& slot : slots_) pass_turn(slot, ~std::uint32_t{0});
    threads_.join();
  }

  // Claims stripes in order, each scanned once its slot's turn comes.
  void work() {
    ScanBuffer& buffer = buffers_[next_buffer_.fetch_add(1)];
    for (std::uint32_t i; (i = next_.fetch_add(1)) < count_;) {
      Slot& slot = slot_of(i);
      if (!await_turn(slot, 2 * i)) return;
      scan_on_worker(i, slot, buffer);
      pass_turn(slot, 2 * i + 1);
    }
  }

  // Stripe i's state at its end, from which the lines into the stripes after follow.
  void publish(std::uint32_t i, const StripeState& state) {
    {
      const std::lock_guard lock(mutex_);
      outs_[i] = state;
      out_known_[i] = true;
      const std::uint32_t known_before = lines_known_;
      for (; lines_known_ < count_ && out_known_[lines_known_ - 1]; ++lines_known_) {
        lines_[lines_known_] =
            line_out(outs_[lines_known_ - 1], start(lines_known_ - 1), lines_[lines_known_ - 1]);
      }
      if (lines_known_ == known_before) return;
    }
    lines_in_.notify_all();
  }

  // The line that runs into stripe i, once the stripes before it are scanned; none on a stop.
  std::optional<LineIn> line_into(std::uint32_t i) {
    std::unique_lock lock(mutex_);
    lines_in_.wait(lock, [&] { return stopping_ || lines_known_ > i; });
    if (stopping_) return {};
    return lines_[i];
  }

  const CollectionFile file_;
  const std::int64_t limit_;
  const std::int64_t stripe_bytes_;
  const std::uint32_t count_;
  const BlockScan scan_;
  const StartSink& sink_;
  bool in_quote_ = false;  // before the stripe being reported
  LineIn line_;            // the line that runs into it
  bool failed_ = false;
  ScanBuffer own_buffer_;
  std::unique_ptr<std::int32_t[]> entries_;
  std::vector<Slot> slots_;

  // Shared with the workers.
  std::vector<ScanBuffer> buffers_;  // one for each worker
  sys::HelperThreads threads_;
  std::atomic<std::size_t> next_buffer_{0};
  std::atomic<std::uint32_t> next_{0};  // the next stripe to claim
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // for the lines
  std::condition_variable lines_in_;
  std::vector<StripeState> outs_;  // each stripe's state at its end, once scanned
  std::vector<bool> out_known_;
  std::vector<LineIn> lines_;  // the line that runs into each stripe
  std::uint32_t lines_known_ = 1;
};

// None for a collection from the disk: one reader in order lets the kernel read ahead at the
// disk's pace, where the workers' reads side by side would each wait for it alone. The start
// is asked first: refused there, the read the kernel begins is the one the pass needs first,
// where one begun in the middle held the disk from it.
int default_workers(const CollectionFile& file, std::int64_t bytes) {
  const int processors = sys::usable_processors();
  if (processors < 2 || bytes < 2 * kBytesPerWorker || !sys::is_cached(file.fd, 0) ||
      !sys::is_cached(file.fd, bytes / 2)) {
    return 0;
  }
  return static_cast<int>(
      std::min<std::int64_t>({bytes / kBytesPerWorker, processors, kMostWorkers}));
}

}  // namespace

bool scan_quote_starts(const CollectionFile& file, const StartSink& sink, const ScanPlan& plan) {
  // A piece begins after the byte before it; its entry is one past its first byte.
  const std::int64_t limit = std::min<std::int64_t>(file.size, plan.largest_entry - 1);
  if (limit <= 0) return true;
  Pass pass(file, limit, plan, plan.workers >= 0 ? plan.workers : default_workers(file, limit),
            sink);
  return pass.run();
}

}  // namespace quotes
