// The numbers by which the utility library knows the client's components (IsComponentInstalled).
#pragma once

#include <cstdint>

namespace kv {

constexpr uint32_t kEndpointControlComponent = 10;
constexpr uint32_t kEdrComponent = 29;

}  // namespace kv
