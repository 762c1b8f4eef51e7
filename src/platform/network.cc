// The portable part of the network seam: address text, the shared instance.
#include "platform/network.h"

namespace velloquin {

std::optional<uint32_t> ParseIpv4Address(std::string_view text) {
  uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0 || end > 3) return std::nullopt;
    const std::string_view digits = text.substr(0, end);
    // "01" is not an address part: inet_pton refuses leading zeros too.
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 255) return std::nullopt;
    result = (result << 8) | value;
    text.remove_prefix(part < 3 ? end + 1 : end);
  }
  return result;
}

std::string FormatIpv4Address(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

Network& SystemNetwork() {
  static const std::unique_ptr<Network> network = MakeSystemNetwork(SystemClock::Instance());
  return *network;
}

}  // namespace velloquin
