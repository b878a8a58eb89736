// The count of host calls the media make, and the hook run before each.
#include "pc/media/host_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "../../support/temp_dir.h"
#include "pc/media/fat_medium.h"
#include "pc/media/medium.h"

namespace {

// record is a plain function without state of its own, so what it sees is kept here; each
// measurement must clear it first.
std::vector<std::uint64_t> seen;
void record(std::uint64_t n) {
    seen.push_back(n);
}

TEST(HostCalls, TheHookSeesEveryCallNumberedFromTheLastReset) {
    testing_support::TempDir tmp;
    tmp.write("disk/README.TXT", "hello");
    // Made before the reset, so the host calls of setting up the medium are not in the count.
    auto m = pc::media::make_host_dir_medium(tmp.path() + "/disk", std::nullopt);

    pc::media::reset_host_call_count();
    seen.clear();
    pc::media::set_host_call_hook(record);
    std::unique_ptr<pc::media::File> f;
    ASSERT_EQ(m->open({"README.TXT"}, false, f), 0);
    char buf[8];
    std::uint32_t done = 0;
    ASSERT_EQ(f->read(0, buf, sizeof buf, done), 0);
    // The buffer holds 8 bytes and the file 5: a short read at the end of the file is no error.
    EXPECT_EQ(done, 5u);
    // Closed by hand while the hook is still set, so that the close is among the numbered calls.
    f->close();
    pc::media::set_host_call_hook(nullptr);

    std::uint64_t n = pc::media::host_call_count();
    ASSERT_GE(n, 3u) << "an open, a read and a close at least";
    ASSERT_EQ(seen.size(), n);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);

    pc::media::Entry e;
    EXPECT_EQ(m->stat({"README.TXT"}, e), 0);
    EXPECT_EQ(seen.size(), n) << "a removed hook is not called";
    // Counting does not depend on a hook being set.
    EXPECT_GT(pc::media::host_call_count(), n);

    pc::media::reset_host_call_count();
    seen.clear();
    pc::media::set_host_call_hook(record);
    EXPECT_EQ(m->stat({"README.TXT"}, e), 0);
    pc::media::set_host_call_hook(nullptr);
    // Must stop the test if nothing was recorded, as front() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1u) << "numbering starts again after a reset";
    EXPECT_EQ(seen.size(), pc::media::host_call_count());
}

}  // namespace

namespace {

// 128 writes of 8 KB through one handle, each followed by `between`, and the
// close: the host calls they took.
std::uint64_t calls_for_writes(pc::media::Medium& m, const std::function<void()>& between) {
    std::unique_ptr<pc::media::File> f;
    EXPECT_EQ(m.create({"BIG.DAT"}, 0, f), 0);
    std::vector<char> block(8192, 'x');
    // Reset after the create, so the count covers the writes, what `between` does and the close.
    // The close belongs to it because writes held back until then are paid for there.
    pc::media::reset_host_call_count();
    for (std::uint32_t i = 0; i < 128; ++i) {
        std::uint32_t done = 0;
        EXPECT_EQ(f->write(std::uint64_t{i} * block.size(), block.data(), 8192, done), 0);
        EXPECT_EQ(done, 8192u);
        between();
    }
    EXPECT_EQ(f->close(), 0);
    std::uint64_t n = pc::media::host_call_count();
    // Removed outside the count to make room for the next run: the file is 128 * 8192 = 1048576
    // bytes, and two of them do not fit on a 1.44 MB diskette.
    EXPECT_EQ(m.remove_file({"BIG.DAT"}), 0);
    return n;
}

TEST(HostCalls, ALabelReadOrALookElsewhereBetweenWritesCostsNoSettlingOfThem) {
    testing_support::TempDir tmp;
    tmp.write("disk/.dos-label", "DISK1");
    tmp.write("disk/OTHER.TXT", "other");
    ASSERT_EQ(pc::media::create_blank_image(tmp.path() + "/disk.img", pc::FORMAT_1440K), 0);
    struct Case {
        const char* what;
        std::unique_ptr<pc::media::Medium> m;
    } cases[] = {
        {"host directory", pc::media::make_host_dir_medium(tmp.path() + "/disk", pc::FORMAT_1440K)},
        {"image",
         pc::media::make_fat_image_medium(tmp.path() + "/disk.img", true, pc::FORMAT_1440K)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.m->set_label("DISK1") == 0);
        // The yardstick for both bounds, measured on the same medium, so the limits follow what
        // each backend needs for the writes themselves.
        const std::uint64_t alone = calls_for_writes(*c.m, [] {});
        const std::uint64_t with_label =
            calls_for_writes(*c.m, [&] { EXPECT_EQ(c.m->label(), "DISK1"); });
        EXPECT_LE(with_label, 2 * alone) << alone << " host calls alone";
        const std::uint64_t with_stat = calls_for_writes(*c.m, [&] {
            pc::media::Entry e;
            EXPECT_EQ(c.m->stat({"NOPE.TXT"}, e), pc::dos_error::FILE_NOT_FOUND);
        });
        // a look at a missing name costs its own calls, never a write of what is held back
        EXPECT_LE(with_stat, alone + 128 * 3) << alone << " host calls alone";
    }
}

}  // namespace
