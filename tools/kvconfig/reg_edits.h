// What a .reg file asks for, read whole before anything is written: keys to create or delete
// and, under each created key, values to set or delete, in the file's order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "reg_path.h"

namespace kvtool {

struct RegValueEdit {
    size_t line = 0;      // where the value starts in the file
    std::u16string name;  // empty: the key's default value
    bool remove = false;  // "name"=-
    DWORD type = REG_NONE;
    std::string data;  // the bytes to store
};

struct RegKeyEdit {
    size_t line = 0;
    RegPath path;
    bool remove = false;  // [-KEY]: the key and everything below it
    std::vector<RegValueEdit> values;
};

}  // namespace kvtool
