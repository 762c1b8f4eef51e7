#include "support/environment.h"

#include <cstdlib>

namespace velloquin {

// _putenv_s changes the C runtime's copy, which getenv reads.
void SetEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void UnsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

}  // namespace velloquin
