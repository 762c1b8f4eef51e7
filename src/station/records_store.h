// The record's database: one SQLite file in WAL mode, a table of printers
// and a table that says which version of the layout the file has. A file of
// a newer layout than this program knows is left alone, with a clear
// message. Each RecordsStore is one connection, used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "station/printer_record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velloquin {

// The layout this program writes and reads.
inline constexpr int kRecordsSchemaVersion = 1;

struct StoreStatus {
  enum Code {
    kOk,
    kBusy,         // another writer held the file past the busy time-out
    kNewerSchema,  // written by a newer program: refused
    kMissing,      // no such database (reading only)
    kFailed,       // cannot be opened, read or written (read-only, disk full, ...)
  };
  Code code = kOk;
  std::string message;
  bool ok() const { return code == kOk; }
};

// The few fields the health figures need, as views into the row being read:
// `printers` printers of one station, port and outcome that ended with
// `error` (Count) or took `duration_ms` (Duration).
struct HealthRow {
  std::string_view station_host;
  std::string_view port;
  std::string_view outcome;
  std::string_view error;
  int64_t duration_ms = 0;
  int64_t printers = 1;
};

class HealthSink {
 public:
  virtual ~HealthSink() = default;
  virtual void Count(const HealthRow& row) = 0;     // duration_ms unused
  virtual void Duration(const HealthRow& row) = 0;  // error unused
};

// The health figures keep times per printer to the nearest 100 ms (the
// tenth of a second `health` shows), so a day of a port's printers sums up
// into a few hundred rows.
inline int64_t HealthDurationMs(int64_t ms) { return ms < 0 ? 0 : (ms + 50) / 100 * 100; }

class RecordsStore {
 public:
  // Opens the database at `path` for writing, creating the file and its
  // tables when they are not there. `busy_timeout_ms` is how long one
  // statement waits for another connection's lock.
  static std::unique_ptr<RecordsStore> OpenForWriting(const std::string& path, int busy_timeout_ms,
                                                      StoreStatus* status);
  // Opens an existing database for reading only.
  static std::unique_ptr<RecordsStore> OpenForReading(const std::string& path, StoreStatus* status);
  ~RecordsStore();
  RecordsStore(const RecordsStore&) = delete;
  RecordsStore& operator=(const RecordsStore&) = delete;

  // Adds the records in one transaction: all or none.
  StoreStatus Append(const std::vector<PrinterRecord>& records);

  // Records that started at or after `since` (an ISO 8601 UTC text or a
  // prefix of one; empty: all), oldest first, until `visit` says false.
  StoreStatus Read(const std::string& since,
                   const std::function<bool(const PrinterRecord&)>& visit);
  // The health figures' rows for the records started at or after `since`:
  // the day sums the writer keeps beside the records for whole days, the
  // records themselves for the rest of a day that `since` begins inside.
  StoreStatus ReadForHealth(const std::string& since, HealthSink* sink);

 private:
  explicit RecordsStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  StoreStatus Fail(const std::string& doing, int code);
  StoreStatus Execute(const char* sql, const std::string& doing);
  StoreStatus CheckSchema(bool create);

  sqlite3* db_;
  std::string path_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* add_count_ = nullptr;
  sqlite3_stmt* add_duration_ = nullptr;
};

}  // namespace velloquin
