/*
 * Implements the test doubles declared in window_fixture.h. ScriptedDialogs replays queued answers
 * and records every filter, message and question. WindowFixture wires its own table, clock,
 * settings store, dialogs, launcher and URL opener into DialogServices before building a
 * ProgrammerDialog. MakeReady sets boot_directory before calling Make, so the new dialog receives
 * it, and then fills the firmware and verification boxes.
 */
#include "window_fixture.h"

#include <QLabel>
#include <QLineEdit>

namespace velloquin::testing_support {

std::optional<QString> ScriptedDialogs::ChooseFile(QWidget*, const QString& filter) {
  // The filter is recorded before during_choice runs, and the answer is taken only afterwards, so
  // the callback may still change `answers`; an empty queue gives nullopt as a cancel.
  filters.push_back(filter);
  if (during_choice) during_choice();
  if (answers.empty()) return std::nullopt;
  QString answer = answers.front();
  answers.pop_front();
  return std::make_optional(answer);
}

void ScriptedDialogs::ShowMessage(QWidget*, const QString& caption, const QString& text) {
  messages.push_back({caption, text});
}

bool ScriptedDialogs::Ask(QWidget*, const QString&, const QString& text) {
  questions.push_back(text);
  // With no scripted answer the question is answered Yes, so tests that never script questions can
  // close freely.
  if (ask_answers.empty()) return true;
  bool answer = ask_answers.front();
  ask_answers.pop_front();
  return answer;
}

WindowFixture::WindowFixture(Clock* given_clock)
    : clock(given_clock ? given_clock : &virtual_clock) {
  // The default launcher records the slot and reports success without starting any thread.
  start_thread = [this](PortSlot* slot) {
    launched.push_back(slot);
    return true;
  };
}

WindowFixture::~WindowFixture() = default;

ProgrammerDialog& WindowFixture::Make(int command_line_rows, SettingsStore* settings) {
  DialogServices services;
  services.table = &table;
  services.clock = clock;
  // The channels share the dialog's clock.
  services.channels.clock = clock;
  services.channels.settings = settings ? settings : &store;
  services.start_thread = start_thread;
  services.file_dialogs = &dialogs;
  // The opener records each URL and returns opener_result, so a test can make opening fail.
  services.open_url = [this](const QUrl& url) {
    opened.push_back(url);
    return opener_result;
  };
  services.boot_directory = boot_directory;
  // The old dialog is destroyed before the new one is constructed, so two dialogs never share the
  // table at once.
  dialog.reset();
  dialog = std::make_unique<ProgrammerDialog>(command_line_rows, std::move(services));
  return *dialog;
}

ProgrammerDialog& WindowFixture::MakeReady(int command_line_rows, const std::string& boot_dir) {
  const std::string demo = std::string(VELLOQUIN_SOURCE_DIR) + "/demo/";
  // An empty boot_dir selects the demo directory.
  boot_directory = boot_dir.empty() ? demo : boot_dir;
  ProgrammerDialog& made = Make(command_line_rows);
  static_cast<QLineEdit*>(made.Control(1042))
      ->setText(QString::fromStdString(demo + "firmware.bot"));
  static_cast<QLabel*>(made.Control(1047))->setText(QString::fromStdString(demo + "firmware.ver"));
  return made;
}

std::string StoredText(MemorySettingsStore& store, const std::string& name) {
  RegValue value;
  // Returns "<missing>" when the value is absent; otherwise the stored bytes are turned into a
  // string unchanged.
  if (!store.Get(kChannelKey, name, &value)) return "<missing>";
  return std::string(value.data.begin(), value.data.end());
}

}  // namespace velloquin::testing_support
