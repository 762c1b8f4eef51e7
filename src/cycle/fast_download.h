// The fast download: an opt-in pacing of the firmware stream for printers
// that ask for pauses with XOFF. The default download waits out a whole read
// time-out (110 ms) before every chunk, which leaves the line idle for part
// of each chunk's 95.5 ms of wire time. The fast one takes only what the
// printer has already sent before a chunk, honours XOFF by the same rule
// (the chunk waits while the last byte received is XOFF), and instead of the
// fixed wait keeps just enough queued in the port that the line never runs
// dry: one chunk plus about 10 ms of line. An XOFF therefore stops the
// stream after at most that much more, well within the headroom a printer
// leaves when it sends XOFF at half of even a 1 KB buffer.
//
// On by the settings value "FastDownload" (a dword, non-zero: on; 0 or
// missing: the default download) or by the headless station's
// --fast-download.
#pragma once

#include <cstdint>

#include "iocomm/io_comm.h"
#include "platform/clock.h"
#include "platform/settings_store.h"

namespace velloquin {

inline constexpr char kFastDownloadValueName[] = "FastDownload";

// Bytes a fast download lets still wait in the port's output before it
// hands over the next chunk: about 10 ms of line at 115200 baud, room for
// the look at the input and the write to happen before the line runs dry.
inline constexpr int kFastQueuedBytes = 100;
// The shortest look at the input before a chunk, when the line has already
// emptied far enough: a read time-out of 1 ms, so only what has already
// arrived is taken.
inline constexpr int kFastDrainReadMs = 1;

// Whether "FastDownload" is set (non-zero) in the channel settings key.
// Missing, of another type or unreadable: off.
bool ReadFastDownloadSetting(SettingsStore& store);

// Nanoseconds one byte takes on the line at the channel's configured speed
// and frame (start bit, data bits, parity, stop bits); 95486 at 115200 8N2.
int64_t ByteWireNanos(const IOComm& channel);

// What the station has handed to the line and when it will have left: an
// estimate from the line's own speed, so that a port whose count says
// nothing of the bytes beyond it (a network serial server's queue) is paced
// as a local one.
class LineBacklog {
 public:
  // `byte_ns`: ByteWireNanos of the channel.
  explicit LineBacklog(int64_t byte_ns) : byte_ns_(byte_ns) {}

  // `bytes` were handed to the port at `now_ms`.
  void Sent(int64_t now_ms, int bytes);
  // The time in ms (rounded up) from which no more than `bytes` of what was
  // sent are still to leave; 0 when nothing was sent.
  int64_t TimeQueuedAtMost(int bytes) const;
  int64_t byte_ns() const { return byte_ns_; }
  bool SentAny() const { return line_free_ns_ != 0; }

 private:
  int64_t byte_ns_;
  int64_t line_free_ns_ = 0;  // when the last byte sent will have left
};

// Waits (through `clock`) until no more than `bytes` wait to go out, by the
// estimate and by the port's output-queue count, for at most `limit_ms`.
// Returns the output-queue count seen last (negative for a kind of port that
// has none).
int WaitUntilQueuedAtMost(IOComm& channel, Clock& clock, const LineBacklog& backlog, int bytes,
                          int64_t limit_ms);

}  // namespace velloquin
