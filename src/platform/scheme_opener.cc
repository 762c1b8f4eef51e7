/*
 * Routes a device name to the serial opener registered for the longest prefix it starts with,
 * matched regardless of case. A name with "://" that matches no prefix gets no opener; any other
 * unmatched name goes to the default opener. Open reports ENOENT when there is none.
 */
#include "platform/scheme_opener.h"

#include <cerrno>

#include "platform/text_case.h"

namespace velloquin {
namespace {

bool SamePrefix(const std::string& a, const std::string& b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

}  // namespace

void SchemeOpener::Register(std::string prefix, SerialOpener* opener) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An earlier entry with the same prefix, in any case, is dropped first, so registering a null
  // opener or an empty prefix only unregisters.
  std::erase_if(schemes_, [&](const auto& entry) { return SamePrefix(entry.first, prefix); });
  if (opener != nullptr && !prefix.empty()) schemes_.emplace_back(std::move(prefix), opener);
}

SerialOpener* SchemeOpener::OpenerFor(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  SerialOpener* best = nullptr;
  size_t best_length = 0;
  for (const auto& [prefix, opener] : schemes_) {
    if (prefix.size() > best_length && StartsWithNoCase(name, prefix)) {
      best = opener;
      best_length = prefix.size();
    }
  }
  if (best != nullptr) return best;
  if (name.find("://") != std::string::npos) return nullptr;
  return default_opener_;
}

std::unique_ptr<SerialDevice> SchemeOpener::Open(const std::string& name, int* error) {
  SerialOpener* opener = OpenerFor(name);
  if (opener == nullptr) {
    if (error != nullptr) *error = ENOENT;
    return nullptr;
  }
  return opener->Open(name, error);
}

}  // namespace velloquin
