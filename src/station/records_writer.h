// The writer of the record: the front end hands it the printers that left
// their rows, and a thread of its own turns them into records and adds them
// to the database. Nothing here ever waits for the disk on the caller's
// thread: the queue is bounded, and what does not fit stays with the caller
// for its next look. A database that cannot be written (read-only, disk
// full, a newer layout, locked past the bound) is said once through `warn`,
// and its records go to a JSON-lines file beside it instead, nothing lost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "station/printer_record.h"
#include "station/records_store.h"
#include "station/station_model.h"

namespace velloquin {

struct RecordsWriterOptions {
  std::string path;           // the database
  std::string fallback_path;  // empty: path + ".jsonl"
  Clock* clock = nullptr;     // the pauses between tries of a locked file
  size_t queue_limit = 4096;
  // One statement waits this long for another connection's lock (SQLite's
  // own wait, in real time); a batch is tried again, after a pause, until
  // `lock_bound_ms` of `clock` time have passed since its first try.
  int busy_timeout_ms = 2000;
  int64_t lock_bound_ms = 10000;
  int64_t retry_pause_ms = 250;
  // Turns a finished printer into its record; called on the writer's thread
  // (it may read files: the firmware's fingerprint).
  std::function<PrinterRecord(const FinishedPrinter&)> make;
  // A problem with the record, one sentence; called on the writer's thread.
  std::function<void(const std::string&)> warn;
};

class RecordsWriter {
 public:
  explicit RecordsWriter(RecordsWriterOptions options);
  // Close().
  ~RecordsWriter();
  RecordsWriter(const RecordsWriter&) = delete;
  RecordsWriter& operator=(const RecordsWriter&) = delete;

  // Takes as many of `*printers` as the queue has room for, oldest first,
  // and leaves the rest in `*printers`. Returns how many it took.
  size_t Offer(std::vector<FinishedPrinter>* printers);
  // Writes everything queued, and `last` (beyond the queue's bound: the
  // station has stopped, nothing waits for this), and ends the thread.
  // Offer takes nothing after.
  void Close(std::vector<FinishedPrinter> last = {});

  struct Counts {
    uint64_t to_database = 0;
    uint64_t to_fallback = 0;
    uint64_t lost = 0;  // neither file could be written: the warning holds them
  };
  Counts counts() const;
  const std::string& path() const { return options_.path; }
  const std::string& fallback_path() const { return options_.fallback_path; }

 private:
  void Loop();
  void Write(const std::vector<PrinterRecord>& records);
  bool WriteToDatabase(const std::vector<PrinterRecord>& records);
  void WriteToFallback(const std::vector<PrinterRecord>& records, const std::string& reason);
  void Warn(const std::string& text);

  RecordsWriterOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FinishedPrinter> queue_;
  bool closing_ = false;
  bool closed_ = false;
  Counts counts_;
  // Writer thread only.
  std::unique_ptr<RecordsStore> store_;
  bool database_given_up_ = false;
  std::string last_warning_;
  std::thread thread_;
};

}  // namespace velloquin
