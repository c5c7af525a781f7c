#include "mapped_table.h"

#include <sys/mman.h>

#include <utility>

namespace kvwin {

MappedTable::MappedTable(size_t entries) {
    if (entries == 0 || entries > SIZE_MAX / sizeof(uint64_t))
        return;
    // Anonymous pages come zeroed. They are all made now (MAP_POPULATE): a page first read and
    // then written would be made twice, the second time with the other CPUs' address caches
    // flushed, which a process with more than one thread pays on every CPU it runs on.
    void* at = mmap(nullptr, entries * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (at == MAP_FAILED)
        return;
    m_data = static_cast<uint64_t*>(at);
    m_entries = entries;
}

MappedTable::~MappedTable() {
    Release();
}

MappedTable::MappedTable(MappedTable&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_entries(std::exchange(other.m_entries, 0)) {}

MappedTable& MappedTable::operator=(MappedTable&& other) noexcept {
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_entries = std::exchange(other.m_entries, 0);
    }
    return *this;
}

void MappedTable::Release() {
    if (m_data != nullptr)
        munmap(m_data, m_entries * sizeof(uint64_t));
    m_data = nullptr;
    m_entries = 0;
}

}  // namespace kvwin
