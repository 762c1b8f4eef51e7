/*
 * Runs the record writer: Offer and Close move finished printers into a bounded queue under the
 * mutex, and a thread of its own takes them out in batches. That thread turns them into records
 * with the caller's `make` and writes each batch to the database, or else to the fallback file, or
 * else into a warning. The queue, the closing flags and the counts are shared under the mutex. The
 * store, the give-up flag and the last warning belong to the writer thread alone. The destructor
 * calls Close, which drains the queue and joins the thread.
 */
#include "station/records_writer.h"

#include <cstdio>

namespace velloquin {

RecordsWriter::RecordsWriter(RecordsWriterOptions options) : options_(std::move(options)) {
  // An empty fallback path becomes path + ".jsonl", and a zero queue limit becomes 1, so the queue
  // can hold at least one printer.
  if (options_.fallback_path.empty()) options_.fallback_path = options_.path + ".jsonl";
  if (options_.queue_limit == 0) options_.queue_limit = 1;
  thread_ = std::thread([this] { Loop(); });
}

RecordsWriter::~RecordsWriter() { Close(); }

size_t RecordsWriter::Offer(std::vector<FinishedPrinter>* printers) {
  if (printers->empty()) return 0;
  size_t taken = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return 0;
    // Taking stops at the queue's limit; whatever is left stays in `*printers` for the caller's
    // next try.
    while (taken < printers->size() && queue_.size() < options_.queue_limit) {
      queue_.push_back(std::move((*printers)[taken++]));
    }
  }
  printers->erase(printers->begin(), printers->begin() + static_cast<std::ptrdiff_t>(taken));
  if (taken) wake_.notify_one();
  return taken;
}

void RecordsWriter::Close(std::vector<FinishedPrinter> last) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Close returns at once, because closing_ and closed_ are set together below.
    if (closed_) return;
    // `last` is queued past the queue limit, since nothing waits on it any more.
    for (FinishedPrinter& printer : last) queue_.push_back(std::move(printer));
    closing_ = true;
    closed_ = true;
  }
  wake_.notify_one();
  // The thread leaves its loop only with the queue empty, so joining waits until every queued
  // printer is written; the store is dropped only after that.
  if (thread_.joinable()) thread_.join();
  store_.reset();
}

RecordsWriter::Counts RecordsWriter::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void RecordsWriter::Loop() {
  while (true) {
    std::vector<FinishedPrinter> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and nothing left
      // At most 1000 printers go into one transaction, and `make` runs after the lock is released,
      // so Offer never waits for it.
      while (!queue_.empty() && batch.size() < 1000) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    std::vector<PrinterRecord> records;
    records.reserve(batch.size());
    for (const FinishedPrinter& printer : batch) records.push_back(options_.make(printer));
    Write(records);
  }
}

void RecordsWriter::Write(const std::vector<PrinterRecord>& records) {
  if (WriteToDatabase(records)) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.to_database += records.size();
    // Clearing the last warning lets the same problem be said again if it comes back.
    if (!last_warning_.empty()) last_warning_.clear();  // working again: say the next problem
    return;
  }
}

bool RecordsWriter::WriteToDatabase(const std::vector<PrinterRecord>& records) {
  // After giving up, batches go straight to the fallback with no reason, so no warning is repeated
  // for each one.
  if (database_given_up_) {
    WriteToFallback(records, "");
    return false;
  }
  const int64_t first_try = options_.clock->NowMs();
  StoreStatus status;
  while (true) {
    if (!store_)
      store_ = RecordsStore::OpenForWriting(options_.path, options_.busy_timeout_ms, &status);
    if (store_) status = store_->Append(records);
    if (status.ok()) return true;
    // Only kBusy is tried again, reopening the store when needed. With a bound of 10000 and a
    // pause of 250, that is at most 40 pauses, and each try may itself wait busy_timeout_ms.
    if (status.code != StoreStatus::kBusy) break;
    // Another station holds the file: try again, within the bound.
    if (options_.clock->NowMs() - first_try >= options_.lock_bound_ms) {
      status.message +=
          " (locked for longer than " + std::to_string(options_.lock_bound_ms / 1000) + " s)";
      break;
    }
    options_.clock->SleepMs(options_.retry_pause_ms);
  }
  // A file that is locked may be free for the next printer; one that cannot
  // be written at all (or has a newer layout) is not tried again this run.
  if (status.code != StoreStatus::kBusy) {
    database_given_up_ = true;
    store_.reset();
  }
  WriteToFallback(records, status.message);
  return false;
}

void RecordsWriter::WriteToFallback(const std::vector<PrinterRecord>& records,
                                    const std::string& reason) {
  std::FILE* file = std::fopen(options_.fallback_path.c_str(), "a");
  bool ok = file != nullptr;
  if (file) {
    for (const PrinterRecord& record : records) {
      std::string line = RecordJson(record) + "\n";
      // `ok` notes any short write, and fflush and fclose run whatever happened before them.
      ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size();
    }
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
  }
  if (ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      counts_.to_fallback += records.size();
    }
    if (!reason.empty()) {
      Warn(reason + "; the records go to " + options_.fallback_path + " instead");
    }
    return;
  }
  // Neither file takes them: the warning carries them, so they still reach
  // the operator's screen or the service's journal.
  std::string text = (reason.empty() ? std::string("records database cannot be written") : reason) +
                     "; nor can " + options_.fallback_path + ". The records:";
  for (const PrinterRecord& record : records) text += "\n" + RecordJson(record);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.lost += records.size();
  }
  // Clearing the last warning ensures a warning that carries lost records is passed on even when
  // its text repeats.
  last_warning_.clear();
  Warn(text);
}

void RecordsWriter::Warn(const std::string& text) {
  // Only a warning identical to the one just given is dropped.
  if (text == last_warning_) return;
  last_warning_ = text;
  if (options_.warn) options_.warn(text);
}

}  // namespace velloquin
