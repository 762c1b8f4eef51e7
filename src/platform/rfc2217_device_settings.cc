// The network serial port: the opening negotiation, the line settings and
// the control lines, each a batch of com-port commands followed by a short
// bounded wait for their replies.
#include <cerrno>

#include "platform/rfc2217_device.h"

namespace velloquin {
namespace {

// DSR and CTS, and their change bits: without the change bits a server
// masks out the notice of both lines dropping at once (a state of 0).
constexpr uint8_t kModemStateMask =
    rfc2217::kModemDsr | rfc2217::kModemCts | rfc2217::kModemDeltaDsr | rfc2217::kModemDeltaCts;
constexpr uint8_t kLineStateMask = rfc2217::kLineBreak | rfc2217::kLineFramingError |
                                   rfc2217::kLineParityError | rfc2217::kLineOverrunError;

}  // namespace

template <typename Done>
Rfc2217Device::Wait Rfc2217Device::WaitFor(Done done, int64_t deadline_ms) {
  for (;;) {
    Flush();  // what is queued goes first: a sent command may be all we wait for
    if (done()) return Wait::kProgress;
    if (lost_error_ != 0) return Wait::kLost;
    if (deadline_ms != kNoDeadline && clock_.NowMs() >= deadline_ms) return Wait::kTimedOut;
    Wait result = Exchange(deadline_ms);
    if (result == Wait::kTimedOut) return done() ? Wait::kProgress : Wait::kTimedOut;
  }
}

int Rfc2217Device::Negotiate() {
  client_.Start();
  const int64_t deadline = clock_.NowMs() + options_.negotiation_timeout_ms;
  WaitFor([&] { return client_.ComPortAccepted() || client_.ComPortRefused(); }, deadline);
  if (client_.ComPortRefused()) return EPROTONOSUPPORT;
  if (!client_.ComPortAccepted()) return lost_error_ != 0 ? lost_error_ : EPROTO;
  client_.SendCommand(rfc2217::kSetModemStateMask, {kModemStateMask}, false);
  client_.SendCommand(rfc2217::kSetLineStateMask, {kLineStateMask}, false);
  client_.SendCommand(rfc2217::kPurgeData, {rfc2217::kPurgeBoth}, true);
  // Asks for the current lines now rather than at their next change.
  client_.SendCommand(rfc2217::kNotifyModemState, {}, false);
  if (int error = AwaitReplies(true); error != 0) return error;
  // A freshly opened port starts with nothing received.
  client_.DiscardInput();
  CountDsrChanges();
  return 0;
}

int Rfc2217Device::AwaitReplies(bool need_modem_state) {
  const int64_t deadline = clock_.NowMs() + options_.reply_timeout_ms;
  Wait result = WaitFor(
      [&] {
        return !client_.AwaitingReplies() && client_.outgoing().empty() &&
               (!need_modem_state || client_.modem_state_known());
      },
      deadline);
  if (result == Wait::kLost) return lost_error_;
  // Whatever is still unanswered is left behind; the server may never send it.
  if (result == Wait::kTimedOut) client_.GiveUpOnReplies();
  return 0;
}

int Rfc2217Device::GetConfig(CommConfigRecord* config) {
  if (int error = UsableError(); error != 0) return error;
  if (config_) {
    *config = *config_;
    return 0;
  }
  // Nothing applied yet: ask the server what the port runs with.
  using namespace rfc2217;
  client_.SendCommand(kSetBaudRate, BaudRateValue(0), true);
  client_.SendCommand(kSetDataSize, {0}, true);
  client_.SendCommand(kSetParity, {0}, true);
  client_.SendCommand(kSetStopSize, {0}, true);
  if (int error = AwaitReplies(false); error != 0) return error;
  auto reply_byte = [&](uint8_t command) -> std::optional<uint8_t> {
    const auto& reply = client_.LastReply(command);
    if (!reply || reply->size() != 1) return std::nullopt;
    return (*reply)[0];
  };
  *config = CommConfigRecord{};
  config->size = kCommConfigSize;
  config->version = 1;
  Dcb& dcb = config->dcb;
  dcb.length = kDcbSize;
  dcb.flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable;
  const auto& baud = client_.LastReply(kSetBaudRate);
  std::optional<uint32_t> speed = baud ? DecodeBaudRate(baud->data(), baud->size()) : std::nullopt;
  dcb.baud_rate = speed && *speed != 0 ? *speed : 9600;  // what a fresh port runs at
  std::optional<uint8_t> size = reply_byte(kSetDataSize);
  dcb.byte_size = size && *size >= 5 && *size <= 8 ? *size : 8;
  dcb.parity = ParityFromWire(reply_byte(kSetParity).value_or(0)).value_or(kNoParity);
  dcb.stop_bits = StopBitsFromWire(reply_byte(kSetStopSize).value_or(0)).value_or(kOneStopBit);
  return 0;
}

int Rfc2217Device::SetConfig(const CommConfigRecord& config) {
  using namespace rfc2217;
  if (int error = UsableError(); error != 0) return error;
  std::optional<LineSettings> wanted = LineSettingsFromDcb(config.dcb);
  if (!wanted) return EINVAL;
  // Like a tty, applying the same settings again changes nothing on the
  // line, so only what differs goes out: the channel re-applies its DCB at
  // every change of flow-control mode.
  const bool known = settings_.has_value();
  if (!known || settings_->baud_rate != wanted->baud_rate) {
    client_.SendCommand(kSetBaudRate, BaudRateValue(wanted->baud_rate), true);
  }
  if (!known || settings_->data_size != wanted->data_size) {
    client_.SendCommand(kSetDataSize, {wanted->data_size}, true);
  }
  if (!known || settings_->parity != wanted->parity) {
    client_.SendCommand(kSetParity, {wanted->parity}, true);
  }
  if (!known || settings_->stop_size != wanted->stop_size) {
    client_.SendCommand(kSetStopSize, {wanted->stop_size}, true);
  }
  if (!known || settings_->flow != wanted->flow) {
    client_.SendCommand(kSetControl, {wanted->flow}, true);
  }
  // DTR follows its control mode (enabled or handshake: on; disabled: off),
  // RTS its own (enabled: on; disabled: off; handshake: left to the flow).
  const bool dtr = (config.dcb.flags & kDcbDtrControlMask) != 0;
  // Awaited with the settings: a new configuration is in force on return.
  if (dtr_ != dtr) client_.SendCommand(kSetControl, {dtr ? kControlDtrOn : kControlDtrOff}, true);
  dtr_ = dtr;
  const uint32_t rts_mode = config.dcb.flags & kDcbRtsControlMask;
  if (rts_mode == 0 || rts_mode == kDcbRtsControlEnable) {
    const bool rts = rts_mode != 0;
    if (rts_ != rts) client_.SendCommand(kSetControl, {rts ? kControlRtsOn : kControlRtsOff}, true);
    rts_ = rts;
  } else {
    rts_.reset();  // the flow control drives it now: its level is unknown
  }
  if (int error = AwaitReplies(false); error != 0) return error;
  if (client_.TakeSettingRefused()) {
    settings_.reset();  // the server runs with something else: send all next time
    return EINVAL;
  }
  settings_ = wanted;
  config_ = config;
  return 0;
}

int Rfc2217Device::EscapeFunction(LineFunction function) {
  using namespace rfc2217;
  if (int error = UsableError(); error != 0) return error;
  const bool dtr = function == LineFunction::kSetDtr || function == LineFunction::kClearDtr;
  const bool on = function == LineFunction::kSetDtr || function == LineFunction::kSetRts;
  std::optional<bool>& level = dtr ? dtr_ : rts_;
  // A line already at the asked level is left alone, as a serial port's
  // driver does: nothing would change on the wire.
  if (level == on) return 0;
  level = on;
  // The server's confirmation is not waited for: it tells nothing the stream
  // does not already guarantee (the server takes commands and data in the
  // order sent), and waiting made every line change a round trip, four of
  // them at every look for a printer on each row. The reply is taken and
  // dropped with the next bytes read.
  const uint8_t control =
      dtr ? (on ? kControlDtrOn : kControlDtrOff) : (on ? kControlRtsOn : kControlRtsOff);
  client_.SendCommand(kSetControl, {control}, false);
  // Handed to the connection before returning (behind any data still
  // queued), so the change is on its way while the caller pauses.
  const int64_t deadline = clock_.NowMs() + options_.reply_timeout_ms;
  if (WaitFor([&] { return client_.outgoing().empty(); }, deadline) == Wait::kLost) {
    return lost_error_;
  }
  return 0;
}

}  // namespace velloquin
