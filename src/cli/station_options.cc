/*
 * Turns the station's command-line words into StationOptions. Flags set booleans, options with a
 * value take the next word, and row numbers must lie in 1 to kMaxRows. A ports:N word sets the row
 * count through ParsePortsParameter. After the last word, RowsToShow fixes the row count, and each
 * --port row is checked against it. The first problem stops parsing and leaves its text in error.
 */
#include "cli/station_options.h"

#include <charconv>

#include "station/command_line.h"

namespace velloquin {
namespace {

// The whole text must be an int: empty text, trailing characters, a leading sign other than '-' or
// an out-of-range value fail, so "3x", "+3" and "" are refused.
bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string StationUsage() {
  return "Usage: velloquin-cli [ports:N] [options]\n"
         "Programs printers on up to 20 serial ports at once, one row per port.\n"
         "\n"
         "  ports:N            number of rows, 4 to 20 (default 4)\n"
         "  --firmware PATH    firmware image (default: the saved \"FilePath\")\n"
         "  --verify PATH      verification file (default: derived from the firmware path)\n"
         "  --pre-verify       \"Do Pre-Program Verify\"\n"
         "  --reset-baud       \"Reset Baud Rate\"\n"
         "  --reset-baud-row ROW  \"Reset Baud Rate\" for row ROW only\n"
         "  --port ROW=NAME    the port of row ROW (from 1), e.g. --port 2=COM7: or\n"
         "                     --port 3=/dev/ttyUSB0 (default: COM<ROW>:)\n"
         "  --printers N       stop once every row has finished N printers\n"
         "  --json             one JSON object per status change on standard output\n"
         "  --fast-download    stream the firmware as fast as the printer's XOFF allows\n"
         "                     (also the settings value \"FastDownload\"=dword:00000001)\n"
         "  --no-color         no colours on a terminal (as with NO_COLOR set)\n"
         "  --help, --version\n"
         "\n"
         "Ctrl-C or SIGTERM stops every row. Exit code: 0 when every printer ended programmed\n"
         "or already-current, 1 when any ended otherwise (failed, not-in-boot-mode, aborted,\n"
         "vanished), 2 for bad arguments or a failed start check.\n"
         "\n"
         "  velloquin-cli records [--since DATE] [--csv|--json]  the record of printers\n"
         "  velloquin-cli health [--since DATE] [--json]         port health from the record\n";
}

bool ParseStationOptions(const std::vector<std::string>& arguments, StationOptions* options,
                         std::string* error) {
  int command_line_rows = 0;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Takes the next word as the option's value and moves i past it, so that word is never parsed
    // as an option; at the end of the list it sets error and fails.
    auto value = [&](std::string* out) {
      if (i + 1 >= arguments.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = arguments[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--no-color") {
      options->no_color = true;
    } else if (arg == "--fast-download") {
      options->fast_download = true;
    } else if (arg == "--pre-verify") {
      options->pre_verify = true;
    } else if (arg == "--reset-baud") {
      options->reset_baud = true;
    } else if (arg == "--reset-baud-row") {
      int row = 0;
      if (!value(&text)) return false;
      if (!ParseInt(text, &row) || row < 1 || row > kMaxRows) {
        *error = "--reset-baud-row takes a row from 1 to 20, not \"" + text + "\"";
        return false;
      }
      // Repeated rows are kept as given, once per occurrence.
      options->reset_baud_rows.push_back(row);
    } else if (arg == "--firmware") {
      if (!value(&text)) return false;
      options->firmware = text;
    } else if (arg == "--verify") {
      if (!value(&text)) return false;
      options->verify = text;
    } else if (arg == "--printers") {
      if (!value(&text)) return false;
      // Zero and negative counts are refused: --printers 0 fails.
      if (!ParseInt(text, &options->printers) || options->printers < 1) {
        *error = "--printers takes a whole number of 1 or more, not \"" + text + "\"";
        return false;
      }
    } else if (arg == "--port") {
      if (!value(&text)) return false;
      size_t eq = text.find('=');
      int row = 0;
      // The name after '=' must not be empty, and the row must be a number in range: "2=", "=COM7"
      // and "0=COM7" are refused.
      if (eq == std::string::npos || !ParseInt(text.substr(0, eq), &row) || row < 1 ||
          row > kMaxRows || eq + 1 == text.size()) {
        *error = "--port takes ROW=NAME with ROW from 1 to 20, not \"" + text + "\"";
        return false;
      }
      // A later --port for the same row replaces the earlier name.
      options->ports[row] = text.substr(eq + 1);
    } else if (ParsePortsParameter(arg, &command_line_rows)) {
      // The window's own argument: a later one overrides an earlier one.
    } else if (arg.rfind("--", 0) == 0) {
      *error = "unknown option " + arg;
      return false;
    } else {
      *error = "unexpected argument \"" + arg + "\"";
      return false;
    }
  }
  // The row count is fixed only after every word, so --port may come before ports:N; a --port row
  // beyond that count is then refused.
  options->rows = RowsToShow(command_line_rows);
  for (const auto& [row, name] : options->ports) {
    if (row > options->rows) {
      *error = "--port " + std::to_string(row) + "=" + name + " names a row beyond the " +
               std::to_string(options->rows) + " rows of this station (see ports:N)";
      return false;
    }
  }
  return true;
}

}  // namespace velloquin
