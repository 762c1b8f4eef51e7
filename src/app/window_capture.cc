/*
 * Parses the capture options, supplies dialogs that need no one at the keyboard, measures stalls
 * of the GUI thread with a fast timer, and schedules the whole unattended run. ArmCapture queues
 * two single-shot timers on the dialog. The first, at zero delay, scales the window, presses Start
 * and starts the probe. The second, after after_ms, stops the probe, grabs a PNG while
 * PictureFolder rewrites two path texts, prints the frame report, and closes the dialog. A
 * shared_ptr keeps the probe alive for both lambdas.
 */
#include "app/window_capture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/programmer_dialog.h"
#include "app/qt_text.h"
#include "cycle/row_controls.h"
#include "platform/process_usage.h"

namespace velloquin {

bool ParseCaptureOptions(const std::vector<std::string>& arguments, CaptureOptions* options,
                         std::string* error) {
  // Options may appear anywhere; unknown arguments are skipped and a repeated option keeps its
  // last value. The first malformed one returns false, with earlier options already stored.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--screenshot" || argument == "--after-ms" || argument == "--picture-folder" ||
        argument == "--scale") {
      if (!has_value) {
        *error = argument + " needs a value";
        return false;
      }
      // The value always consumes the next argument, even one that starts with "--", and ++i keeps
      // the loop from reading it again.
      const std::string& value = arguments[++i];
      if (argument == "--screenshot") {
        options->screenshot_path = value;
        continue;
      }
      if (argument == "--picture-folder") {
        options->picture_folder = value;
        continue;
      }
      // Both numeric options must be entirely a base-10 integer: "150%" fails because end stops at
      // '%'. The empty string is rejected explicitly, since strtol gives 0 with end already at
      // '\0'.
      char* end = nullptr;
      if (argument == "--scale") {
        long percent = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || percent < 50 || percent > 400) {
          *error = "--scale takes a percentage, 50 to 400: " + value;
          return false;
        }
        options->scale_percent = static_cast<int>(percent);
        continue;
      }
      // Only --after-ms reaches here; the other three continued above.
      long ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || ms < 0 || ms > 3600000) {
        *error = "--after-ms takes milliseconds, 0 to 3600000: " + value;
        return false;
      }
      options->after_ms = static_cast<int>(ms);
    } else if (argument == "--frame-report") {
      options->frame_report = true;
    }
  }
  return true;
}

std::optional<QString> UnattendedDialogs::ChooseFile(QWidget*, const QString&) {
  // No file is ever chosen.
  return std::nullopt;
}

void UnattendedDialogs::ShowMessage(QWidget*, const QString&, const QString& text) {
  std::fprintf(stderr, "velloquin: %s\n", FromQt(text).c_str());
}

bool UnattendedDialogs::Ask(QWidget*, const QString&, const QString& text) {
  // The question is logged with the answer that is given.
  std::fprintf(stderr, "velloquin: %s Yes\n", FromQt(text).c_str());
  return true;
}

void FrameProbe::Start() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kPeriodMs);
  // The first tick only records the baselines (last_ns_ is still 0). Otherwise its CPU delta would
  // be all of the thread's CPU time so far. Ticks at 5 ms and 42 ms give a 37 ms gap, stored with
  // the CPU time spent in it if it is the longest yet.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    long long now = clock_.nsecsElapsed();
    const double cpu = ThreadCpuMs();
    const double worked = cpu - last_cpu_ms_;
    if (last_ns_ > 0) {
      if (now - last_ns_ > longest_gap_ns_) {
        longest_gap_ns_ = now - last_ns_;
        longest_at_ns_ = now;
        longest_cpu_ms_ = worked;
      }
      if (worked > most_cpu_ms_) most_cpu_ms_ = worked;
    }
    last_cpu_ms_ = cpu;
    last_ns_ = now;
    ++ticks_;
  });
  // Elapsed times count from here, which is what LongestGapAtS reports against.
  clock_.start();
  timer_.start();
}

void FrameProbe::Stop() { timer_.stop(); }

namespace {

// While it lives, the firmware path box and the verification line show their
// files in another folder.
class PictureFolder {
 public:
  PictureFolder(ProgrammerDialog* dialog, const std::string& folder) {
    // An empty folder, or either control missing or of another type, leaves both texts untouched.
    // The destructor then restores nothing.
    if (folder.empty()) return;
    path_ = qobject_cast<QLineEdit*>(dialog->Control(kFirmwarePathControlId));
    line_ = qobject_cast<QLabel*>(dialog->Control(kVerifyFileControlId));
    if (!path_ || !line_) return;
    saved_path_ = path_->text();
    saved_line_ = line_->text();
    // A trailing slash is ensured, so "pics" and "pics/" both give "pics/fw.bin".
    const QString dir = ToQt(folder).endsWith(QLatin1Char('/')) ? ToQt(folder) : ToQt(folder) + "/";
    // Keeps only the part after the last '/': "/a/b/fw.bin" becomes "pics/fw.bin". A name with no
    // slash stays as it is.
    auto moved = [&dir](const QString& file) {
      const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
      return slash < 0 ? file : dir + file.mid(slash + 1);
    };
    path_->setText(moved(saved_path_));
    line_->setText(moved(saved_line_));
  }
  // Runs at the end of the grab's scope and puts back the real paths.
  ~PictureFolder() {
    if (!path_ || !line_) return;
    path_->setText(saved_path_);
    line_->setText(saved_line_);
  }

 private:
  QLineEdit* path_ = nullptr;
  QLabel* line_ = nullptr;
  QString saved_path_;
  QString saved_line_;
};

}  // namespace

void ArmCapture(ProgrammerDialog* dialog, const CaptureOptions& options, int* result) {
  *result = 0;
  auto probe = std::make_shared<FrameProbe>();
  QTimer::singleShot(0, dialog, [dialog, probe, options] {
    // The large view fills the screen, so it is not resized. At 150% a 600×400 template becomes
    // 900×600.
    if (options.scale_percent != 100 && !dialog->IsLargeView()) {
      dialog->resize(dialog->TemplateSize() * options.scale_percent / 100);
    }
    dialog->OnStart();
    probe->Start();
  });
  // Both timers use the dialog as context, so neither fires after the dialog is gone. `result`
  // must outlive the dialog's modal run.
  QTimer::singleShot(options.after_ms, dialog, [dialog, options, probe, result] {
    probe->Stop();
    dialog->RefreshRows();
    if (!options.screenshot_path.empty()) {
      PictureFolder shown(dialog, options.picture_folder);
      QPixmap picture = dialog->grab();
      if (!picture.save(ToQt(options.screenshot_path), "PNG")) {
        std::fprintf(stderr, "velloquin: cannot save the screenshot to %s\n",
                     options.screenshot_path.c_str());
        *result = 1;
      }
    }
    if (options.frame_report) {
      std::printf(
          "longest GUI frame: %.1f ms over %.1f s (%lld ticks of a %d ms timer), ending %.1f s "
          "after Start; the GUI thread's own CPU in it %.1f ms; most CPU between two ticks "
          "%.1f ms\n",
          probe->LongestGapMs(), options.after_ms / 1000.0, probe->Ticks(), FrameProbe::kPeriodMs,
          probe->LongestGapAtS(), probe->LongestGapCpuMs(), probe->MostCpuBetweenTicksMs());
      std::fflush(stdout);
    }
    dialog->CloseWithoutAsking();
  });
}

}  // namespace velloquin
