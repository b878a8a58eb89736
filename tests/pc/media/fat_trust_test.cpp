// The FAT image backend when the image refuses a write: what DOS calls see
// afterwards is what the image holds, and the image stays clean; and what
// the backend does with labels, serial numbers and new images.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/shell.h"
#include "../../support/temp_dir.h"
#include "pc/media/fat_medium.h"
#include "pc/media/raw_file_store.h"

namespace {

using testing_support::fsck_complaint;
using testing_support::q;
using testing_support::sh;

namespace err = pc::dos_error;
using pc::media::Entry;
using pc::media::File;
using pc::media::Medium;
using pc::media::Path;

// A raw image file whose `fail_at`-th write (from 1; 0: none) fails as a full or broken disk would.
class FailingStore final : public pc::media::ImageStore {
  public:
    // The descriptor is borrowed, so whoever opened it closes it, and only after the medium that
    // holds this store is gone.
    FailingStore(int fd, std::uint64_t fail_at)
        : inner_(pc::media::Fd::borrow(fd), true), fail_at_(fail_at) {}
    std::uint16_t read(std::uint64_t o, void* b, std::size_t n) override {
        return inner_.read(o, b, n);
    }
    std::uint16_t write(std::uint64_t o, const void* b, std::size_t n) override {
        // The count goes up before the comparison, so the first write is number 1 and a fail_at_
        // of 0 matches none. Just the one write is refused, before it touches the file; later ones
        // go through again, so a run carries on past its failure.
        if (++writes == fail_at_) return err::ACCESS_DENIED;
        return inner_.write(o, b, n);
    }
    std::uint64_t size() const override { return inner_.size(); }
    bool writable() const override { return true; }
    std::uint16_t extend(std::uint64_t n) override { return inner_.extend(n); }
    std::uint16_t flush() override { return inner_.flush(); }
    // Shared by all stores and not reset by the constructor: a test must zero it before each run,
    // and can still read it after the medium has destroyed its store.
    static inline std::uint64_t writes = 0;

  private:
    pc::media::RawFileStore inner_;
    std::uint64_t fail_at_;
};

std::string contents(Medium& m, const Path& p) {
    std::unique_ptr<File> f;
    if (m.open(p, false, f)) return "<unreadable>";
    std::string out;
    char buf[4096];
    // The append in the loop header runs after each good read, so out.size() is also the next
    // offset. With full reads, 5000 bytes come as 4096 at offset 0, 904 at 4096 and none at 5000,
    // which ends the loop. An error part way ends it too and yields the text so far.
    for (std::uint32_t done = 0;; out.append(buf, done))
        if (f->read(out.size(), buf, sizeof buf, done) || done == 0) break;
    return out;
}

// Everything DOS can see on a medium, as one text.
void tree(Medium& m, const Path& dir, std::string& out) {
    std::vector<Entry> all;
    // A failed listing goes into the text with its error code, so a comparison of two trees also
    // notices a directory that only one medium can list.
    if (auto e = m.list(dir, all)) {
        out += "<list " + std::to_string(e) + ">";
        return;
    }
    for (const auto& e : all) {
        Path p = dir;
        p.push_back(e.name);
        out += "/" + e.name + " " + std::to_string(e.attr) + " " + std::to_string(e.size) + " " +
               std::to_string(e.date) + ":" + std::to_string(e.time) + "\n";
        if (e.attr & pc::dos_attr::DIRECTORY)
            tree(m, p, out);
        else
            out += contents(m, p) + "\n";
    }
}
std::string tree(Medium& m) {
    std::string out = "label " + m.label().value_or("-") + "\n";
    tree(m, {}, out);
    return out;
}

// The calls of an installation in small: directories, files written in
// pieces, a set time, a rename across directories, a cut, a file made again,
// a removal, a label. The count of calls that failed.
int install_in_small(Medium& m) {
    int failed = 0;
    // A failure is counted and the sequence goes on, so the calls after it run on whatever state
    // the failed one left.
    auto call = [&](std::uint16_t e) { failed += e != 0; };
    auto write_file = [&](const Path& p, std::size_t size, char fill) {
        std::unique_ptr<File> f;
        std::uint16_t e = m.create(p, 0, f);
        call(e);
        if (e) return;
        std::string piece(700, fill);
        // Each piece is written whole, so a size is rounded up to a multiple of 700: 5000 takes 8
        // writes and gives 5600 bytes, 300 takes one and gives 700.
        for (std::size_t at = 0; at < size; at += piece.size()) {
            std::uint32_t done = 0;
            call(f->write(at, piece.data(), static_cast<std::uint32_t>(piece.size()), done));
        }
        call(f->set_time(0x5A21, 0x6000));
        // The close counts as a call of its own, since an error may show only when the file is
        // closed.
        call(f->close());
    };
    call(m.make_dir({"APP"}));
    write_file({"APP", "ONE.DAT"}, 5000, 'a');
    // Makes FA to FT; FD and FE are needed again below. With ONE.DAT and the two dot entries APP
    // then has 23 entries of 32 bytes, 736 bytes, which is more than one 512-byte cluster.
    for (char c = 'A'; c < 'A' + 20; ++c)
        write_file({"APP", std::string{'F', c}}, 300, 'b');  // grows APP
    write_file({"APP", "TWO.DAT"}, 9000, 'c');
    call(m.rename({"APP", "TWO.DAT"}, {"TWO.DAT"}));
    write_file({"APP", "ONE.DAT"}, 1400, 'd');  // made again over the old one
    {
        // The block ends the handle's life before the calls that follow. The cut takes TWO.DAT
        // from 9100 bytes (13 pieces) to 2000, so clusters must be given back.
        std::unique_ptr<File> f;
        std::uint16_t e = m.open({"TWO.DAT"}, true, f);
        call(e);
        if (!e) call(f->truncate(2000));
    }
    call(m.make_dir({"APP", "SUB"}));
    call(m.remove_file({"APP", "FD"}));
    call(m.set_attributes({"APP", "FE"}, pc::dos_attr::READ_ONLY));
    // Eleven characters, the full width of a FAT label.
    call(m.set_label("KELENGL_01&"));
    return failed;
}

class FatTrust : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without the tools the tests are skipped, not failed.
        if (std::system("command -v mkfs.fat >/dev/null && command -v fsck.fat >/dev/null") != 0)
            GTEST_SKIP() << "dosfstools are needed";
    }
    testing_support::TempDir tmp;
};

TEST_F(FatTrust, AFailedImageWriteFailsItsCallAndLeavesNothingInMemoryAheadOfTheImage) {
    const std::string clean = tmp.path() + "/clean.img", image = tmp.path() + "/d.img";
    int rc = 0;
    // The size is in blocks of 1024 bytes, so this is a 16 MB image. One sector per cluster makes
    // even small files take chains of many clusters.
    sh("mkfs.fat -C -F 16 -s 1 " + q(clean) + " 16384", &rc);
    ASSERT_EQ(rc, 0);
    // the writes of an undisturbed run
    sh("cp " + q(clean) + " " + q(image));
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FailingStore::writes = 0;
    {
        // The inner scope destroys the medium before the descriptor is closed and before the count
        // is read, so writes made as it goes are in the total.
        auto m = pc::media::make_fat_medium(std::make_unique<FailingStore>(fd, 0), false);
        ASSERT_EQ(install_in_small(*m), 0);
    }
    ::close(fd);
    const std::uint64_t total = FailingStore::writes;
    // Keeps the loop below from passing with few or no rounds.
    ASSERT_GT(total, 60u);
    // Each round starts from a copy of the same empty volume and makes the same calls, so it runs
    // like the undisturbed one up to write n.
    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("image write " + std::to_string(n) + " of " + std::to_string(total) +
                     " fails");
        sh("cp " + q(clean) + " " + q(image));
        fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        FailingStore::writes = 0;
        auto m = pc::media::make_fat_medium(std::make_unique<FailingStore>(fd, n), false);
        EXPECT_GE(install_in_small(*m), 1) << "the call whose write failed says so";
        // what the medium shows is what a fresh look at the image finds
        const std::string seen = tree(*m);
        {
            // A second medium over the same descriptor while the first is still alive: it knows
            // only what has reached the image, so a change that the first holds in memory alone
            // makes the two texts differ.
            auto fresh = pc::media::make_fat_medium(
                std::make_unique<pc::media::RawFileStore>(pc::media::Fd::borrow(fd), false), false);
            EXPECT_EQ(seen, tree(*fresh));
        }
        m.reset();  // the medium leaves the drive: what it still had to write goes
        ::close(fd);
        EXPECT_EQ(fsck_complaint(image), "");
    }
}

TEST_F(FatTrust, AVolumeMustFitItsFileUnlessTheFileWasCutAfterItsLastUsedCluster) {
    const std::string image = tmp.path() + "/cut.img";
    const std::string text(3000, 't');  // six clusters from the start of the data area
    tmp.write("text", text);
    int rc = 0;
    sh("mformat -C -f 1440 -i " + q(image) + " :: && mcopy -i " + q(image) + " " +
           q(tmp.path() + "/text") + " ::TEXT.TXT",
       &rc);
    if (rc != 0) GTEST_SKIP() << "mtools are needed";
    // The boot sector and two FATs of 9 sectors take 19 sectors, the root directory 224 entries of
    // 32 bytes, so the data area starts at 16896. Six clusters of 512 bytes hold the 3000 bytes of
    // text and end at 19968.
    const std::uint64_t data = 19 * 512 + 224 * 32, used_end = data + 6 * 512;

    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(used_end)), 0);
    EXPECT_EQ(pc::media::source_problem(pc::DriveKind::floppy, {image}, false), std::nullopt);
    {
        auto m = pc::media::make_fat_image_medium(image, true, pc::FORMAT_1440K);
        EXPECT_EQ(contents(*m, {"TEXT.TXT"}), text);
        // Declared after the medium, so the handle is destroyed before it at the end of the block;
        // the size and fsck checks come after both are gone.
        std::unique_ptr<File> f;
        ASSERT_EQ(m->create({"MORE.TXT"}, 0, f), 0);
        std::uint32_t done = 0;
        EXPECT_EQ(f->write(0, "more", 4, done), 0);
    }
    EXPECT_EQ(std::filesystem::file_size(image), 1474560u)
        << "padded to its volume before the first write";
    EXPECT_EQ(fsck_complaint(image), "");

    // 19268 bytes: the cut now falls inside the fifth cluster of TEXT.TXT, so the file lacks data
    // that is in use.
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(used_end - 700)), 0);
    auto problem = pc::media::source_problem(pc::DriveKind::floppy, {image}, false);
    ASSERT_TRUE(problem);
    for (const std::string& part : {image, std::to_string(used_end - 700), std::string("1474560")})
        EXPECT_NE(problem->find(part), std::string::npos) << *problem;
    // Making the medium gives no error of its own; the refusal shows in the calls made on it.
    auto m = pc::media::make_fat_image_medium(image, true, pc::FORMAT_1440K);
    Entry e;
    EXPECT_EQ(m->stat({"TEXT.TXT"}, e), err::NOT_READY)
        << "never NULs for what the file does not hold";
}

TEST_F(FatTrust, LargerSectorsAreNamedAsSuch) {
    for (int bytes : {1024, 2048, 4096}) {
        SCOPED_TRACE(bytes);
        const std::string image = tmp.path() + "/s" + std::to_string(bytes) + ".img";
        int rc = 0;
        sh("mkfs.fat -C -S " + std::to_string(bytes) + " " + q(image) + " 8192", &rc);
        ASSERT_EQ(rc, 0);
        for (auto kind : {pc::DriveKind::floppy, pc::DriveKind::hdd}) {
            auto problem = pc::media::source_problem(kind, {image}, false);
            ASSERT_TRUE(problem);
            // The message must give both the expected sector size and the one found.
            EXPECT_NE(problem->find("512-byte sectors are expected"), std::string::npos)
                << *problem;
            EXPECT_NE(problem->find(std::to_string(bytes)), std::string::npos) << *problem;
        }
    }
}

// Two label entries in the root (another tool's doing, or damage).
std::string image_with_two_labels(testing_support::TempDir& tmp) {
    const std::string image = tmp.path() + "/two.img";
    // The caller uses the same name for each case, and create_blank_image refuses a file that
    // exists.
    std::remove(image.c_str());
    EXPECT_EQ(pc::media::create_blank_image(image, pc::FORMAT_1440K), 0);
    {
        // The label is set first so that it takes the first root entry and FILE.TXT the second.
        // The medium must be gone before the raw write below changes the image behind it.
        auto m = pc::media::make_fat_image_medium(image, true, pc::FORMAT_1440K);
        EXPECT_EQ(m->set_label("FIRST"), 0);
        std::unique_ptr<File> f;
        EXPECT_EQ(m->create({"FILE.TXT"}, 0, f), 0);
    }
    // FILE.TXT's entry (the second of the root) made a label too
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    // Eleven bytes of name, then the attribute byte, where 0x08 marks a volume label. The root
    // starts at sector 19, so the second entry is at 9728 + 32 = 9760. FILE.TXT is empty, so no
    // cluster loses its owner.
    const char entry[12] = {'S', 'E', 'C', 'O', 'N', 'D', ' ', ' ', ' ', ' ', ' ', 0x08};
    EXPECT_EQ(::pwrite(fd, entry, sizeof entry, 19 * 512 + 32), 12);
    ::close(fd);
    return image;
}

TEST_F(FatTrust, ALabelChangeOrRemovalTakesEveryLabelEntryOfTheRoot) {
    struct Case {
        const char* what;
        std::function<std::uint16_t(Medium&)> change;
        const char* label;
    } cases[] = {
        {"set", [](Medium& m) { return m.set_label("NEW"); }, "NEW"},
        {"removed", [](Medium& m) { return m.remove_label(); }, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = image_with_two_labels(tmp);
        {
            auto m = pc::media::make_fat_image_medium(image, true, pc::FORMAT_1440K);
            EXPECT_EQ(m->label(), "FIRST");
            EXPECT_EQ(c.change(*m), 0);
        }
        // A new medium, so the label comes from the image and not from what the first one
        // remembered.
        auto m = pc::media::make_fat_image_medium(image, true, pc::FORMAT_1440K);
        EXPECT_EQ(m->label().value_or("-"), c.label);
        // After "set" one label is there to remove; after "removed" there is none, and the call
        // must say so.
        EXPECT_EQ(m->remove_label(), std::string(c.label) == "-" ? err::FILE_NOT_FOUND : 0);
        EXPECT_EQ(m->label(), std::nullopt) << "no second label left behind";
        // The medium is still open here, so the removal has to be in the image file when the call
        // returns.
        EXPECT_EQ(sh("mlabel -s -i " + q(image) + " ::"), " Volume has no label\n");
    }
}

TEST_F(FatTrust, NewImagesAreWholeUnderTheirNameEachWithItsOwnSerial) {
    // a blank diskette whose first change is its label
    const std::string first = tmp.path() + "/new1.img", second = tmp.path() + "/new2.img";
    {
        // No file of this name exists yet; setting the label is what brings it into being.
        auto m = pc::media::make_fat_image_medium(first, true, pc::FORMAT_720K);
        EXPECT_EQ(m->set_label("BLANK"), 0);
    }
    EXPECT_EQ(pc::media::create_blank_image(second, pc::FORMAT_720K), 0);
    EXPECT_EQ(pc::media::create_blank_image(second, pc::FORMAT_720K), EEXIST)
        << "never over an image";
    EXPECT_EQ(fsck_complaint(first), "");
    EXPECT_EQ(fsck_complaint(second), "");
    // mlabel pads the label to eleven characters, hence six spaces after BLANK.
    EXPECT_EQ(sh("mlabel -s -i " + q(first) + " ::"), " Volume label is BLANK      \n");
    EXPECT_EQ(sh("ls -a " + q(tmp.path())), ".\n..\nnew1.img\nnew2.img\n")
        << "no temporary file left";
    auto serial = [&](const std::string& image) {
        // Bytes 39 to 42 of a FAT12 or FAT16 boot sector are the volume serial number.
        return sh("dd if=" + q(image) + " bs=1 skip=39 count=4 2>/dev/null | od -An -tx1");
    };
    EXPECT_NE(serial(first), serial(second));
}

}  // namespace
