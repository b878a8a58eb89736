#include "datafile/latest_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

struct Record {
    std::string name;
    int serial;
};

const std::string& name_of(const Record& r) {
    return r.name;
}

std::string numbered(int n) {
    std::string name = std::to_string(n);
    name.insert(name.begin(), 'N');
    return name;
}

// The answer a scan from the end of the table gives.
const Record* scan_from_end(const std::deque<Record>& table, const std::string& name) {
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (it->name == name) return &*it;
    }
    return nullptr;
}

// Thousands of names, a quarter of them redefined, lookups interleaved with
// the appends so that the index grows and takes records in between lookups:
// every answer must be the one a scan from the end gives, for present and
// absent names alike (names that share a prefix or differ only in length too).
TEST(LatestIndex, AgreesWithAScanFromTheEndWhileTheTableGrows) {
    std::deque<Record> table;
    LatestIndex<std::deque<Record>, name_of> index;
    auto check = [&](const std::string& name) {
        const Record* got = index.find(table, name.c_str());
        ASSERT_EQ(got, scan_from_end(table, name)) << name << " at " << table.size();
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string name = numbered(i % 4 == 3 ? i / 3 : i);
        table.push_back(Record{name, i});
        if (i % 7 == 0) {
            check(name);
            check(numbered(i / 2));
            check(std::string(name).append("x"));
            check(name.substr(0, name.size() - 1));
        }
    }
    for (int i = 0; i < 5200; i += 13) check(numbered(i));
    check("");

    // Emptied tables: forgotten after reset and when the table shrank behind its back.
    table.clear();
    index.reset();
    check("N1");
    table.push_back(Record{"N1", -1});
    check("N1");
    table.clear();
    check("N1");
    table.push_back(Record{"N2", -2});
    EXPECT_EQ(index.find(table, "N2")->serial, -2);
}

}  // namespace
