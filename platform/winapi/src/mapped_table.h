// Zeroed memory for a large table, mapped from the system rather than taken from the C library's
// heap. When it goes it is unmapped: freeing it never makes the heap merge the many small blocks
// freed before it, which takes time in proportion to their number (a large block freed does).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvwin {

class MappedTable {
public:
    MappedTable() = default;
    // Empty when the system refuses the memory.
    explicit MappedTable(size_t entries);
    ~MappedTable();
    MappedTable(MappedTable&& other) noexcept;
    MappedTable& operator=(MappedTable&& other) noexcept;
    MappedTable(const MappedTable&) = delete;
    MappedTable& operator=(const MappedTable&) = delete;

    uint64_t* data() const { return m_data; }
    size_t size() const { return m_entries; }
    bool empty() const { return m_entries == 0; }

private:
    void Release();

    uint64_t* m_data = nullptr;
    size_t m_entries = 0;
};

}  // namespace kvwin
