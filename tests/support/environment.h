// Setting and clearing environment variables from tests, the same way on
// every system the tests run on.
#pragma once

#include <string>

namespace velloquin {

void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

}  // namespace velloquin
