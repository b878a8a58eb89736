// The count of host calls the media make, and the hook run before each.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../support/temp_dir.h"
#include "pc/media/host_calls.h"
#include "pc/media/medium.h"

namespace {

std::vector<std::uint64_t> seen;
void record(std::uint64_t n) { seen.push_back(n); }

TEST(HostCalls, TheHookSeesEveryCallNumberedFromTheLastReset) {
    testing_support::TempDir tmp;
    tmp.write("disk/README.TXT", "hello");
    auto m = pc::media::make_host_dir_medium(tmp.path() + "/disk", std::nullopt);

    pc::media::reset_host_call_count();
    seen.clear();
    pc::media::set_host_call_hook(record);
    std::unique_ptr<pc::media::File> f;
    ASSERT_EQ(m->open({"README.TXT"}, false, f), 0);
    char buf[8];
    std::uint32_t done = 0;
    ASSERT_EQ(f->read(0, buf, sizeof buf, done), 0);
    EXPECT_EQ(done, 5u);
    f->close();
    pc::media::set_host_call_hook(nullptr);

    std::uint64_t n = pc::media::host_call_count();
    ASSERT_GE(n, 3u) << "an open, a read and a close at least";
    ASSERT_EQ(seen.size(), n);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);

    pc::media::Entry e;
    EXPECT_EQ(m->stat({"README.TXT"}, e), 0);
    EXPECT_EQ(seen.size(), n) << "a removed hook is not called";
    EXPECT_GT(pc::media::host_call_count(), n);

    pc::media::reset_host_call_count();
    seen.clear();
    pc::media::set_host_call_hook(record);
    EXPECT_EQ(m->stat({"README.TXT"}, e), 0);
    pc::media::set_host_call_hook(nullptr);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1u) << "numbering starts again after a reset";
    EXPECT_EQ(seen.size(), pc::media::host_call_count());
}

}  // namespace
