// An index of "the latest record with this name" over a table that only grows
// (a deque of records in file order). Records read since the last lookup are
// taken in before it answers, so a lookup made while the data file is read
// sees exactly the records read before it, and a later record of the same
// name takes over from then on, as a scan from the end would have it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

template <class Table, auto NameOf>
class LatestIndex {
public:
    // The latest record named `name`, or nullptr.
    const typename Table::value_type* find(const Table& table, const char* name) {
        catch_up(table);
        auto it = latest_.find(name);
        if (it != latest_.end()) return &table[it->second];
        return nullptr;
    }

    // Forget everything (the table was emptied).
    void reset() {
        latest_.clear();
        taken_ = 0;
    }

private:
    void catch_up(const Table& table) {
        if (table.size() < taken_) reset();  // emptied behind our back
        for (; taken_ < table.size(); ++taken_) latest_[NameOf(table[taken_])] = taken_;
    }

    std::unordered_map<std::string, std::size_t> latest_;
    std::size_t taken_ = 0;
};
