// Small helpers of the utility library's tests: hexadecimal written independently of hex2bin,
// and environment variables set for one test.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/env_setting.h"

namespace kvtest {

inline std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Hex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

}  // namespace kvtest
