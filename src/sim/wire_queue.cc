/*
 * Keeps one direction's queued bytes and the timing of the bytes already sent. KnowHead computes
 * the head's start and end lazily and caches them. Push onto an empty queue, PopHead, Reframe,
 * SetHeld and Clear drop the cache. PopHead commits the cached times into the run fields and
 * wire_free_ns_.
 */
#include "sim/wire_queue.h"

#include <algorithm>

namespace velloquin::sim {

void WireQueue::Push(uint8_t byte, const LineFrame& frame, int64_t not_before_ns) {
  // The cache may hold kNever, computed while the queue was empty.
  if (items_.empty()) ForgetHead();
  items_.push_back(Item{byte, frame, not_before_ns});
}

int64_t WireQueue::HeadStartNs() const {
  return std::max({wire_free_ns_, items_.front().not_before_ns, released_ns_});
}

bool WireQueue::HeadContinuesRun() const {
  // A run goes on only when the head starts exactly as the wire frees, at the same frame.
  return run_count_ > 0 && HeadStartNs() == wire_free_ns_ && items_.front().frame == run_frame_;
}

void WireQueue::KnowHead() const {
  head_known_ = true;
  head_done_ns_ = kNever;
  if (items_.empty()) return;
  head_start_ns_ = HeadStartNs();
  head_continues_run_ = HeadContinuesRun();
  // A head that cannot start before the hold began gets kNever.
  if (held_ && head_start_ns_ >= held_since_ns_) return;
  const LineFrame& frame = items_.front().frame;
  // With a run that started at r and has sent 3 bytes, the head ends at r + WireNs(4, frame), so
  // rounding never adds up byte by byte.
  head_done_ns_ = head_continues_run_ ? run_start_ns_ + WireNs(run_count_ + 1, frame)
                                      : head_start_ns_ + WireNs(1, frame);
}

WireQueue::Item WireQueue::PopHead() {
  if (!head_known_) KnowHead();
  if (head_continues_run_) {
    ++run_count_;
  } else {
    run_start_ns_ = head_start_ns_;
    run_count_ = 1;
    run_frame_ = items_.front().frame;
  }
  wire_free_ns_ = head_done_ns_;
  Item head = items_.front();
  items_.pop_front();
  ForgetHead();
  return head;
}

void WireQueue::Reframe(const LineFrame& frame, int64_t now_ns) {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Only a head that started before now_ns, and not under the hold, keeps its old frame.
    bool on_the_wire = i == 0 && HeadStartNs() < now_ns && !(held_ && HeadStartNs() >= held_since_ns_);
    if (!on_the_wire) items_[i].frame = frame;
  }
  ForgetHead();
}

void WireQueue::SetHeld(bool held, int64_t now_ns) {
  if (held == held_) return;
  held_ = held;
  ForgetHead();
  if (held) {
    held_since_ns_ = now_ns;
  } else {
    released_ns_ = now_ns;
  }
}

void WireQueue::Clear() {
  items_.clear();
  held_ = false;
  ForgetHead();
}

}  // namespace velloquin::sim
