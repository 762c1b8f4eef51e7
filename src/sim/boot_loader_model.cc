/*
 * Simulates a device's boot loader byte by byte. OnByte runs a state machine that recognises a
 * two-byte prefix and a command letter, then hands each command's arguments to NameByte, DataByte
 * or ResponseByte. Opening, writing and deleting need an unlock: a random challenge is sent, and
 * the next four bytes are checked against the response computed from the key table. A file opened
 * for writing collects data until it is closed, then goes into a FileStore that Restart leaves
 * alone. Every outcome, whether accepted or ignored, is reported through the host's Log.
 */
#include "sim/boot_loader_model.h"

#include <cstdio>

#include "bootloader/commands.h"
#include "bootloader/unlock.h"
#include "platform/text_case.h"

namespace velloquin::sim {

namespace {

// Measured between consecutive bytes. A longer pause in the middle of a command drops it; a pause
// while idle is ignored.
constexpr int64_t kCommandGapNs = 2000 * kNsPerMs;      // a cut-off command is dropped
// Counted from the unlock command. Response bytes that arrive later are parsed as fresh input.
constexpr int64_t kResponseWindowNs = 2000 * kNsPerMs;  // unlock response must follow
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

// Upper-case hex with single blanks between bytes: 0x0A, 0xFF gives "0A FF". piece holds a blank,
// two digits and the terminator.
std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  char piece[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(piece, sizeof(piece), i == 0 ? "%02X" : " %02X", bytes[i]);
    text += piece;
  }
  return text;
}

}  // namespace

// Advances the state by a fixed step and mixes the result, so the same seed gives the same
// sequence of challenges.
uint64_t NextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const FileStore::File* FileStore::Find(const std::string& name) const {
  for (const File& file : files_) {
    if (EqualsNoCase(file.name, name)) return &file;
  }
  return nullptr;
}

// Erasing first keeps one entry per name, compared without case. Putting "A.BIN" after "a.bin"
// replaces it, and the new entry goes to the end.
void FileStore::Put(const std::string& name, ByteVector content, bool written_here) {
  Erase(name);
  files_.push_back(File{name, std::move(content), written_here, std::nullopt});
}

bool FileStore::Erase(const std::string& name) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (EqualsNoCase(it->name, name)) {
      files_.erase(it);
      return true;
    }
  }
  return false;
}

BootLoaderModel::BootLoaderModel(BootLoaderHost* host, std::shared_ptr<const UnlockKeyTable> key,
                                 bool reject_unlock, uint64_t seed)
    : host_(host), key_(std::move(key)), reject_unlock_(reject_unlock), random_state_(seed) {}

uint8_t BootLoaderModel::NextRandomByte() {
  return static_cast<uint8_t>(NextRandom(&random_state_) >> 56);
}

// Stored files stay, and the random state runs on, so a challenge after a restart does not repeat
// an earlier one.
void BootLoaderModel::Restart() {
  parse_ = Parse::kIdle;
  unlocked_ = false;
  open_ = false;
  open_content_.clear();
}

void BootLoaderModel::OnByte(uint8_t byte, int64_t t_ns) {
  // Example: a prefix byte at 1 s and the next byte at 3.5 s are 2.5 s apart, so the half-parsed
  // command is dropped and the new byte is parsed from idle.
  if (parse_ != Parse::kIdle && t_ns - last_byte_ns_ > kCommandGapNs) {
    host_->Log(SimEventKind::kIgnored, "command cut off", t_ns);
    parse_ = Parse::kIdle;
  }
  if (parse_ == Parse::kResponse && t_ns > response_deadline_ns_) parse_ = Parse::kIdle;
  last_byte_ns_ = t_ns;
  switch (parse_) {
    case Parse::kIdle:
      if (byte == BootCommandPrefix[0]) parse_ = Parse::kPrefix;
      return;
    case Parse::kPrefix:
      // A repeated first prefix byte keeps waiting for the second, so first, first, second still
      // starts a command.
      parse_ = byte == BootCommandPrefix[1]   ? Parse::kCommand
               : byte == BootCommandPrefix[0] ? Parse::kPrefix
                                              : Parse::kIdle;
      return;
    case Parse::kCommand:
      parse_ = Parse::kIdle;
      Command(byte, t_ns);
      return;
    case Parse::kOpenW:
      parse_ = byte == 'w' ? Parse::kOpenBlank : Parse::kIdle;
      return;
    case Parse::kOpenBlank:
      parse_ = byte == ' ' ? Parse::kOpenName : Parse::kIdle;
      name_.clear();
      return;
    case Parse::kOpenName:
    case Parse::kDeleteName:
      NameByte(byte, t_ns);
      return;
    case Parse::kLengthLow:
      block_length_ = byte;
      parse_ = Parse::kLengthHigh;
      return;
    case Parse::kLengthHigh:
      // The length is little-endian: bytes 0x10 then 0x02 give 0x0210, which is 528 data bytes. A
      // zero length goes straight back to idle.
      block_length_ |= byte << 8;
      block_left_ = block_length_;
      if (block_accepted_) {
        host_->Log(SimEventKind::kWriteBlock, std::to_string(block_length_), t_ns);
      } else {
        host_->Log(SimEventKind::kIgnored,
                   "write block of " + std::to_string(block_length_) + ": locked or no file open",
                   t_ns);
      }
      parse_ = block_left_ > 0 ? Parse::kData : Parse::kIdle;
      return;
    case Parse::kData:
      DataByte(byte, t_ns);
      return;
    case Parse::kResponse:
      ResponseByte(byte, t_ns);
      return;
  }
}

bool BootLoaderModel::RequireUnlocked(const char* what, int64_t t_ns) {
  if (unlocked_) return true;
  host_->Log(SimEventKind::kIgnored, std::string(what) + ": locked", t_ns);
  return false;
}

void BootLoaderModel::Command(uint8_t letter, int64_t t_ns) {
  switch (letter) {
    case kCmdUnlock: {
      for (uint8_t& byte : challenge_) byte = NextRandomByte();
      unlocked_ = false;
      response_count_ = 0;
      response_deadline_ns_ = t_ns + kResponseWindowNs;
      parse_ = Parse::kResponse;
      host_->Log(SimEventKind::kUnlockRequest, HexBytes(challenge_.data(), 4), t_ns);
      host_->Reply(ByteVector(challenge_.begin(), challenge_.end()), t_ns);
      return;
    }
    case kCmdInfo: {
      host_->Log(SimEventKind::kInfoRequest, "", t_ns);
      std::string report = host_->InfoReport(t_ns);
      host_->Reply(ByteVector(report.begin(), report.end()), t_ns);
      host_->OnReportSent(t_ns);
      return;
    }
    case kCmdOpen:
      parse_ = Parse::kOpenW;
      return;
    case kCmdDelete:
      parse_ = Parse::kDeleteName;
      name_.clear();
      return;
    case kCmdWrite:
      // Decided once per block. A refused block's data bytes are still counted off in DataByte, so
      // the parser stays in step with the sender.
      block_accepted_ = unlocked_ && open_;
      parse_ = Parse::kLengthLow;
      return;
    case kCmdClose:
      if (!open_) {
        host_->Log(SimEventKind::kIgnored, "close: no file open", t_ns);
        return;
      }
      host_->Log(SimEventKind::kCloseFile,
                 open_name_ + " " + std::to_string(open_content_.size()) + " bytes", t_ns);
      // Replaces any stored file of the same name, ignoring case, and marks the file as written by
      // this model.
      files_.Put(open_name_, std::move(open_content_), true);
      open_content_.clear();
      open_ = false;
      return;
    case kCmdFinishLoad:
      host_->OnFinishLoad(t_ns);
      return;
    default:
      host_->Log(SimEventKind::kIgnored, "unknown command " + HexBytes(&letter, 1), t_ns);
  }
}

void BootLoaderModel::NameByte(uint8_t byte, int64_t t_ns) {
  if (byte != 0) {
    if (name_.size() < kMaxNameLength) {
      name_.push_back(static_cast<char>(byte));
      return;
    }
    host_->Log(SimEventKind::kIgnored, "file name too long", t_ns);
    parse_ = Parse::kIdle;
    return;
  }
  bool opening = parse_ == Parse::kOpenName;
  parse_ = Parse::kIdle;
  if (opening) {
    if (!RequireUnlocked(("open " + name_).c_str(), t_ns)) return;
    // Any file still open and not yet closed loses its content here.
    open_ = true;
    open_name_ = name_;
    open_content_.clear();
    host_->Log(SimEventKind::kOpenWrite, name_, t_ns);
    return;
  }
  if (!RequireUnlocked(("delete " + name_).c_str(), t_ns)) return;
  bool was_there = files_.Erase(name_);
  host_->Log(SimEventKind::kDeleteFile, name_ + (was_there ? "" : " (not there)"), t_ns);
}

void BootLoaderModel::DataByte(uint8_t byte, int64_t t_ns) {
  if (block_accepted_) {
    if (open_content_.size() < kMaxFileSize) {
      open_content_.push_back(byte);
    } else if (block_left_ == block_length_) {
      host_->Log(SimEventKind::kIgnored, "file store full", t_ns);
    }
  }
  if (--block_left_ == 0) parse_ = Parse::kIdle;
}

void BootLoaderModel::ResponseByte(uint8_t byte, int64_t t_ns) {
  // After four bytes the response is judged. reject_unlock_ refuses even a right answer, and with
  // no key table every answer is refused.
  response_[response_count_++] = byte;
  if (response_count_ < 4) return;
  parse_ = Parse::kIdle;
  bool right = key_ != nullptr && ComputeUnlockResponse(challenge_, *key_) == response_;
  unlocked_ = right && !reject_unlock_;
  std::string detail = HexBytes(response_.data(), 4);
  if (key_ == nullptr) detail += ": no key table";
  host_->Log(unlocked_ ? SimEventKind::kUnlockAccepted : SimEventKind::kUnlockRejected, detail,
             t_ns);
}

}  // namespace velloquin::sim
