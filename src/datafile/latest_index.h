// An index of "the latest record with this name" over a table that only grows
// (a deque of records in file order). Records read since the last lookup are
// taken in before it answers, so a lookup made while the data file is read
// sees exactly the records read before it, and a later record of the same
// name takes over from then on, as a scan from the end would have it.
//
// The index holds only record positions in an open-addressed table; the names
// stay in the records themselves, so a large data file costs four bytes a
// slot here rather than a map node and a copy of every name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

template <class Table, auto NameOf>
class LatestIndex {
  public:
    // The latest record named `name`, or nullptr.
    const typename Table::value_type* find(const Table& table, const char* name) {
        catch_up(table);
        if (slots_.empty()) return nullptr;
        const std::string_view wanted(name);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash_of(wanted) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots_[i];
            if (slot == 0) return nullptr;
            const auto& record = table[slot - 1];
            if (std::string_view(NameOf(record)) == wanted) return &record;
        }
    }

    // Forget everything (the table was emptied).
    void reset() {
        slots_.clear();
        used_ = 0;
        taken_ = 0;
    }

  private:
    static std::size_t hash_of(std::string_view name) {
        return std::hash<std::string_view>{}(name);
    }

    void catch_up(const Table& table) {
        if (table.size() < taken_) reset();  // emptied behind our back
        for (; taken_ < table.size(); ++taken_) insert(table, taken_);
    }

    // Records `position` as the latest of its name (replacing an earlier one).
    void insert(const Table& table, std::size_t position) {
        // At most half full keeps the probe runs short.
        if ((used_ + 1) * 2 > slots_.size()) grow(table);
        const std::string_view name(NameOf(table[position]));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash_of(name) & mask;; i = (i + 1) & mask) {
            std::uint32_t& slot = slots_[i];
            if (slot == 0) {
                ++used_;
            } else if (std::string_view(NameOf(table[slot - 1])) != name) {
                continue;
            }
            slot = static_cast<std::uint32_t>(position + 1);
            return;
        }
    }

    void grow(const Table& table) {
        std::vector<std::uint32_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint32_t slot : old) {
            if (slot == 0) continue;
            std::size_t i = hash_of(NameOf(table[slot - 1])) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<std::uint32_t> slots_;  // record position + 1; 0: empty
    std::size_t used_ = 0;              // names held
    std::size_t taken_ = 0;             // records looked at so far
};
