// The record's database on SQLite.
#include <sqlite3.h>

#include <cstring>

#include "station/records_store.h"

namespace velloquin {
namespace {

// The printers table's columns: RecordFieldNames, in that order. Numbers are
// INTEGER, everything else TEXT.
bool IsNumberColumn(const std::string& name) {
  // These names, together with any name containing "_crc", are the printers table's INTEGER
  // columns; Append and Read bind and read them as numbers.
  static const char* const kNumbers[] = {
      "row",        "firmware_size", "attempts",    "bytes_sent",    "duration_ms",
      "looking_ms", "forcing_ms",    "download_ms", "flash_wait_ms", "verify_ms"};
  for (const char* number : kNumbers) {
    if (name == number) return true;
  }
  return name.find("_crc") != std::string::npos;
}

// The table follows RecordFieldNames, so a field added there becomes a column here. Number columns
// may hold NULL, which firmware_size and the sums use for "none", while text columns default to
// the empty string.
std::string CreatePrintersSql() {
  std::string sql = "CREATE TABLE IF NOT EXISTS printers (id INTEGER PRIMARY KEY";
  for (const std::string& name : RecordFieldNames()) {
    sql += ", " + name + (IsNumberColumn(name) ? " INTEGER" : " TEXT NOT NULL DEFAULT ''");
  }
  return sql + ")";
}

// The columns come in RecordFieldNames order, each with its own positional ?; Append binds its
// values in exactly that order, counting from 1.
std::string InsertSql() {
  std::string names, marks;
  for (const std::string& name : RecordFieldNames()) {
    names += (names.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  return "INSERT INTO printers (" + names + ") VALUES (" + marks + ")";
}

// With `since`, the single parameter ?1 filters on the started text. Ordering by id after started
// keeps records that share a start time in the order they were added.
std::string SelectSql(const std::string& columns, bool since) {
  return "SELECT " + columns + " FROM printers" + (since ? " WHERE started >= ?1" : "") +
         " ORDER BY started, id";
}

// The statement is finalized when the scope ends. Callers check code() before get(), because a
// failed prepare leaves the statement pointer null.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    code_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  int code() const { return code_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_;
};

// The view points into SQLite's memory for the current row and is valid only until the statement
// steps, resets or is finalized; a NULL column gives an empty view.
std::string_view Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (!text) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// Reads four consecutive columns from `first` on; a NULL in the first of them means the record had
// no sums. The caller moves past all four either way.
std::optional<FirmwareSums> Sums(sqlite3_stmt* stmt, int first) {
  if (sqlite3_column_type(stmt, first) == SQLITE_NULL) return std::nullopt;
  FirmwareSums sums{};
  for (int k = 0; k < 4; ++k) sums[static_cast<size_t>(k)] = sqlite3_column_int(stmt, first + k);
  return sums;
}

}  // namespace

// The three cached statements are finalized first, because a connection with unfinalized
// statements does not close; finalizing a null pointer does nothing.
RecordsStore::~RecordsStore() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(add_count_);
  sqlite3_finalize(add_duration_);
  sqlite3_close(db_);
}

StoreStatus RecordsStore::Fail(const std::string& doing, int code) {
  StoreStatus status;
  // With extended result codes on, the low byte is the primary code. A busy or locked variant
  // therefore still counts as kBusy, which the writer retries rather than gives up on.
  int primary = code & 0xff;
  status.code = primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? StoreStatus::kBusy
                                                                   : StoreStatus::kFailed;
  status.message = "records database " + path_ + ": " + doing +
                   " failed: " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
  return status;
}

StoreStatus RecordsStore::Execute(const char* sql, const std::string& doing) {
  int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? StoreStatus{} : Fail(doing, code);
}

StoreStatus RecordsStore::CheckSchema(bool create) {
  // max(version) always yields one row; on an empty schema_version table it is NULL, which reads
  // as 0, just as for a file without the table.
  int version = 0;
  {
    Statement select(db_, "SELECT max(version) FROM schema_version");
    // Preparing fails when schema_version does not exist. For a reader that means some other kind
    // of file; for a writer it means a new file whose tables are made below.
    if (select.code() != SQLITE_OK) {
      if (!create) {
        return {StoreStatus::kFailed, "records database " + path_ + " is no records database"};
      }
    } else if (sqlite3_step(select.get()) == SQLITE_ROW) {
      version = sqlite3_column_int(select.get(), 0);
    }
  }
  if (version > kRecordsSchemaVersion) {
    return {StoreStatus::kNewerSchema,
            "records database " + path_ + " has layout version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(kRecordsSchemaVersion) +
                ": it is left alone (use a newer Velloquin, or another file)"};
  }
  // A reader, or a writer that finds the current layout, stops here; only a writer of a file below
  // version 1 goes on to create the tables.
  if (!create || version == kRecordsSchemaVersion) return {};
  // A fresh file: the tables, made by one writer even when two stations
  // start on the same file at once.
  if (StoreStatus s = Execute("BEGIN IMMEDIATE", "starting to create the tables"); !s.ok()) {
    return s;
  }
  const std::string tables =
      "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);" +
      CreatePrintersSql() +
      // The health figures read the day sums below, and the records only
      // for the part of a day that --since begins inside: through this
      // index, which holds every column they need, never the wide rows.
      ";CREATE INDEX IF NOT EXISTS printers_health ON printers "
      "(started, station_host, port, outcome, error, duration_ms);"
      // Per UTC day (the first 10 characters of `started`), station and
      // port: the printers by outcome and error text, and by time taken (to
      // the nearest 100 ms). Kept by every Append, in the same transaction.
      "CREATE TABLE IF NOT EXISTS health_counts (day TEXT NOT NULL, station_host TEXT NOT NULL,"
      " port TEXT NOT NULL, outcome TEXT NOT NULL, error TEXT NOT NULL, printers INTEGER NOT NULL,"
      " PRIMARY KEY (day, station_host, port, outcome, error)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS health_durations (day TEXT NOT NULL, station_host TEXT NOT NULL,"
      " port TEXT NOT NULL, outcome TEXT NOT NULL, duration_ms INTEGER NOT NULL,"
      " printers INTEGER NOT NULL,"
      " PRIMARY KEY (day, station_host, port, outcome, duration_ms)) WITHOUT ROWID;"
      "INSERT INTO schema_version (version) SELECT " +
      std::to_string(kRecordsSchemaVersion) + " WHERE NOT EXISTS (SELECT 1 FROM schema_version);";
  // A failure in the script or in its commit rolls the whole creation back, so the file never
  // keeps tables without their version row.
  StoreStatus s = Execute(tables.c_str(), "creating the tables");
  if (s.ok()) s = Execute("COMMIT", "creating the tables");
  if (!s.ok()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (!s.ok()) return s;
  // Reading the version again without create catches a file that a newer program laid out while
  // this one waited for the lock; this second call cannot recurse.
  return CheckSchema(false);  // another newer writer may have been first
}

std::unique_ptr<RecordsStore> RecordsStore::OpenForWriting(const std::string& path,
                                                           int busy_timeout_ms,
                                                           StoreStatus* status) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX drops SQLite's own locking of the connection, which fits each store being
  // used from one thread.
  int code = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The store is built even when opening fails, so Fail can use path_ and the connection for its
  // message, and the unique_ptr closes whatever was opened.
  std::unique_ptr<RecordsStore> store(new RecordsStore(db, path));
  if (code != SQLITE_OK) {
    *status = store->Fail("opening", code);
    return nullptr;
  }
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_extended_result_codes(db, 1);
  // WAL: readers (a `records` or `health` run) never block the station's
  // writes, and a write is one append to the log.
  {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    int step = wal.code() == SQLITE_OK ? sqlite3_step(wal.get()) : wal.code();
    if (step != SQLITE_ROW) {
      *status = store->Fail("switching to WAL mode", step);
      return nullptr;
    }
  }
  // A failure to lower the sync level is ignored; the store works either way.
  store->Execute("PRAGMA synchronous=NORMAL", "");
  *status = store->CheckSchema(true);
  if (!status->ok()) return nullptr;
  code = sqlite3_prepare_v2(db, InsertSql().c_str(), -1, &store->insert_, nullptr);
  if (code == SQLITE_OK) {
    // A day sum starts at 1 printer on its first record and adds 1 for each further record with
    // the same key; the table's primary key is what conflicts.
    code = sqlite3_prepare_v2(db,
                              "INSERT INTO health_counts VALUES (?1, ?2, ?3, ?4, ?5, 1) "
                              "ON CONFLICT DO UPDATE SET printers = printers + 1",
                              -1, &store->add_count_, nullptr);
  }
  if (code == SQLITE_OK) {
    code = sqlite3_prepare_v2(db,
                              "INSERT INTO health_durations VALUES (?1, ?2, ?3, ?4, ?5, 1) "
                              "ON CONFLICT DO UPDATE SET printers = printers + 1",
                              -1, &store->add_duration_, nullptr);
  }
  if (code != SQLITE_OK) {
    *status = store->Fail("preparing the insert", code);
    return nullptr;
  }
  return store;
}

std::unique_ptr<RecordsStore> RecordsStore::OpenForReading(const std::string& path,
                                                           StoreStatus* status) {
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<RecordsStore> store(new RecordsStore(db, path));
  if (code != SQLITE_OK) {
    *status = store->Fail("opening", code);
    // A file that cannot be opened for that reason is reported as kMissing, replacing the general
    // message.
    if ((code & 0xff) == SQLITE_CANTOPEN) {
      *status = {StoreStatus::kMissing, "no records database at " + path};
    }
    return nullptr;
  }
  // Readers wait a fixed 5 s for a lock rather than a time-out from the caller.
  sqlite3_busy_timeout(db, 5000);
  // A reader goes through the whole file at times (health over a year):
  // mapped pages spare it a copy of each.
  store->Execute("PRAGMA mmap_size=1073741824", "");
  *status = store->CheckSchema(false);
  if (!status->ok()) return nullptr;
  return store;
}

StoreStatus RecordsStore::Append(const std::vector<PrinterRecord>& records) {
  // The write lock is taken before anything is bound, so a busy file fails here as kBusy, and
  // every record below goes into one transaction.
  if (StoreStatus s = Execute("BEGIN IMMEDIATE", "starting a write"); !s.ok()) return s;
  for (const PrinterRecord& r : records) {
    sqlite3_stmt* st = insert_;
    sqlite3_reset(st);
    int i = 0;
    // The lambdas capture `st` and `i` by reference. Each call binds the next 1-based parameter,
    // and pointing `st` at another statement later makes them bind there; SQLITE_TRANSIENT makes
    // SQLite copy each value.
    auto text = [&](const std::string& value) {
      sqlite3_bind_text(st, ++i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    auto number = [&](int64_t value) { sqlite3_bind_int64(st, ++i, value); };
    text(r.printer_id);
    text(r.started);
    text(r.ended);
    text(r.station_host);
    number(r.row);
    text(r.port);
    text(r.device);
    text(r.usb_serial);
    text(r.firmware_path);
    // A negative size stands for an unknown one and is stored as NULL; Read turns NULL back into
    // -1.
    if (r.firmware_size < 0) {
      sqlite3_bind_null(st, ++i);
    } else {
      number(r.firmware_size);
    }
    text(r.firmware_sha256);
    text(r.verify_file);
    // Each set of sums takes four parameters whether it is present or not, eight in all, so the
    // positions after them stay aligned with InsertSql.
    for (const auto* sums : {&r.expected_sums, &r.reported_sums}) {
      for (size_t k = 0; k < 4; ++k) {
        if (*sums) {
          number((**sums)[k]);
        } else {
          sqlite3_bind_null(st, ++i);
        }
      }
    }
    text(r.outcome);
    text(r.error);
    number(r.attempts);
    number(r.bytes_sent);
    number(r.duration_ms);
    number(r.looking_ms);
    number(r.forcing_ms);
    number(r.download_ms);
    number(r.flash_wait_ms);
    number(r.verify_ms);
    text(r.station_version);
    int code = sqlite3_step(st);
    sqlite3_reset(st);
    // The day sums of the health figures.
    const std::string day = r.started.substr(0, 10);
    // The break skips the sums once the insert has failed, and the second sum once the first has,
    // so `code` keeps the first failure.
    for (sqlite3_stmt* sum : {add_count_, add_duration_}) {
      if (code != SQLITE_DONE) break;
      st = sum;
      i = 0;
      text(day);
      text(r.station_host);
      text(r.port);
      text(r.outcome);
      if (sum == add_count_) {
        text(r.error);
      } else {
        // Durations are summed rounded: 1249 ms goes under 1200, and 1250 ms goes under 1300.
        number(HealthDurationMs(r.duration_ms));
      }
      code = sqlite3_step(st);
      sqlite3_reset(st);
    }
    // One failed record rolls back the whole batch, including the records and sums already added
    // in it.
    if (code != SQLITE_DONE) {
      StoreStatus s = Fail("adding a record", code);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return s;
    }
  }
  StoreStatus s = Execute("COMMIT", "writing the records");
  if (!s.ok()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return s;
}

StoreStatus RecordsStore::Read(const std::string& since,
                               const std::function<bool(const PrinterRecord&)>& visit) {
  std::string columns;
  for (const std::string& name : RecordFieldNames())
    columns += (columns.empty() ? "" : ", ") + name;
  // The column list follows RecordFieldNames, and the reads below take the columns by position in
  // that same order.
  Statement select(db_, SelectSql(columns, !since.empty()));
  if (select.code() != SQLITE_OK) return Fail("reading", select.code());
  sqlite3_stmt* st = select.get();
  // Text comparison orders ISO 8601 UTC times by time, and a prefix sorts before every longer text
  // that starts with it. A `since` that is a date alone therefore takes in that whole day.
  if (!since.empty()) sqlite3_bind_text(st, 1, since.c_str(), -1, SQLITE_TRANSIENT);
  int code;
  while ((code = sqlite3_step(st)) == SQLITE_ROW) {
    PrinterRecord r;
    int i = 0;
    auto text = [&] { return std::string(Text(st, i++)); };
    auto number = [&] { return static_cast<int64_t>(sqlite3_column_int64(st, i++)); };
    r.printer_id = text();
    r.started = text();
    r.ended = text();
    r.station_host = text();
    r.row = static_cast<int>(number());
    r.port = text();
    r.device = text();
    r.usb_serial = text();
    r.firmware_path = text();
    // The comma expression steps past a NULL size column and yields -1, the value Append stored as
    // NULL.
    r.firmware_size = sqlite3_column_type(st, i) == SQLITE_NULL ? (++i, -1) : number();
    r.firmware_sha256 = text();
    r.verify_file = text();
    r.expected_sums = Sums(st, i);
    i += 4;
    r.reported_sums = Sums(st, i);
    i += 4;
    r.outcome = text();
    r.error = text();
    r.attempts = static_cast<int>(number());
    r.bytes_sent = number();
    r.duration_ms = number();
    r.looking_ms = number();
    r.forcing_ms = number();
    r.download_ms = number();
    r.flash_wait_ms = number();
    r.verify_ms = number();
    r.station_version = text();
    // A false from `visit` ends the scan with success.
    if (!visit(r)) return {};
  }
  return code == SQLITE_DONE ? StoreStatus{} : Fail("reading", code);
}

StoreStatus RecordsStore::ReadForHealth(const std::string& since, HealthSink* sink) {
  // Whole days from the day sums: all of them, or those from the day of
  // `since` on (after it, when `since` names a time inside that day).
  const std::string day = since.substr(0, 10);
  // A `since` that is only a date (10 characters) reads day sums from that day on and nothing from
  // the records. A longer one, such as the date plus a T and an hour, reads day sums only for
  // later days and takes that day's rest from the records below.
  const bool part_day = since.size() > 10;
  const char* from = since.empty() ? "" : part_day ? " WHERE day > ?1" : " WHERE day >= ?1";
  for (const char* sql : {"SELECT station_host, port, outcome, error, printers FROM health_counts",
                          "SELECT station_host, port, outcome, duration_ms, printers "
                          "FROM health_durations"}) {
    Statement select(db_, std::string(sql) + from);
    if (select.code() != SQLITE_OK) return Fail("reading the day sums", select.code());
    sqlite3_stmt* st = select.get();
    // Both queries bind only the day, even when `since` holds a time.
    if (!since.empty()) sqlite3_bind_text(st, 1, day.c_str(), -1, SQLITE_TRANSIENT);
    const bool counts = std::strstr(sql, "health_counts") != nullptr;
    int code;
    // The row's views last only until the next step, so the sink must copy what it keeps.
    while ((code = sqlite3_step(st)) == SQLITE_ROW) {
      HealthRow row;
      row.station_host = Text(st, 0);
      row.port = Text(st, 1);
      row.outcome = Text(st, 2);
      // A day-sum row stands for `printers` printers at once; a record row below keeps the default
      // of 1.
      row.printers = sqlite3_column_int64(st, 4);
      if (counts) {
        row.error = Text(st, 3);
        sink->Count(row);
      } else {
        row.duration_ms = sqlite3_column_int64(st, 3);
        sink->Duration(row);
      }
    }
    if (code != SQLITE_DONE) return Fail("reading the day sums", code);
  }
  if (!part_day) return {};

  // The rest of the day `since` begins inside, from the records ('U' comes
  // right after the 'T' of every time of that day).
  Statement select(db_,
                   "SELECT station_host, port, outcome, error, duration_ms FROM printers "
                   "INDEXED BY printers_health WHERE started >= ?1 AND started < ?2");
  // The query is forced onto printers_health, which covers every column read; without that index,
  // preparing fails and so does this read.
  if (select.code() != SQLITE_OK) return Fail("reading", select.code());
  sqlite3_stmt* st = select.get();
  // Every time of the day continues its date with 'T', and 'U' follows 'T'. The date plus "U"
  // therefore sorts after all of that day's times and before the next day's date.
  const std::string day_end = day + "U";
  sqlite3_bind_text(st, 1, since.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, day_end.c_str(), -1, SQLITE_TRANSIENT);
  int code;
  while ((code = sqlite3_step(st)) == SQLITE_ROW) {
    HealthRow row;
    row.station_host = Text(st, 0);
    row.port = Text(st, 1);
    row.outcome = Text(st, 2);
    row.error = Text(st, 3);
    // Each record counts as one printer in both sums, and its time is rounded the same way Append
    // rounds it for the day sums.
    sink->Count(row);
    row.duration_ms = HealthDurationMs(sqlite3_column_int64(st, 4));
    sink->Duration(row);
  }
  return code == SQLITE_DONE ? StoreStatus{} : Fail("reading", code);
}

}  // namespace velloquin
