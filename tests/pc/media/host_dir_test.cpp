// Host directory media: what a DOS call costs on the host does not grow with
// the directory or the medium, the running count of free space agrees with a
// fresh count, and changing media forgets what was learnt of the old one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "../../support/temp_dir.h"
#include "../kernel/dos.h"
#include "pc/media/host_calls.h"
#include "pc/media/host_sys.h"
#include "pc/media/medium.h"

namespace {

using pc::media::Entry;
using pc::media::File;
using pc::media::Medium;
namespace err = pc::dos_error;

std::uint64_t calls_of(const std::function<void()>& op) {
    pc::media::reset_host_call_count();
    op();
    return pc::media::host_call_count();
}

std::string file_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    return name;
}

// Run with openat2 and with the O_NOFOLLOW walk.
class HostDirCost : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { pc::media::use_openat2(GetParam()); }
    void TearDown() override { pc::media::use_openat2(true); }

    // Host calls of each operation on a medium whose directory SUB holds `files` files.
    std::vector<std::uint64_t> costs(int files) {
        testing_support::TempDir tmp;
        for (int i = 0; i < files; ++i) tmp.write("disk/SUB/" + file_name(i), "x");
        tmp.write("disk/SUB/mixed.txt", "a host name in lower case");
        // counted as FAT counts, with room for them all
        auto m = pc::media::make_host_dir_medium(tmp.path() + "/disk",
                                                 pc::MediumFormat{100'000'000, 512, 0});
        std::unique_ptr<File> f;
        std::uint32_t done = 0;
        // the first miss lists the directory and the first write counts the medium, once
        Entry e;
        EXPECT_EQ(m->stat({"SUB", "WARM.UP"}, e), err::FILE_NOT_FOUND);
        if (m->create({"SUB", "WARM.UP"}, 0, f) != 0) {
            ADD_FAILURE() << "no room";
            return {};
        }
        EXPECT_EQ(f->write(0, "x", 1, done), 0);
        f->close();

        std::vector<std::uint64_t> out;
        out.push_back(calls_of([&] { EXPECT_EQ(m->stat({"SUB", "F0000.DAT"}, e), 0); }));
        out.push_back(calls_of([&] { EXPECT_EQ(m->stat({"SUB", "MIXED.TXT"}, e), 0); }));
        out.push_back(calls_of([&] {
            EXPECT_EQ(m->stat({"SUB", "NOT.HERE"}, e), err::FILE_NOT_FOUND);
        }));
        out.push_back(calls_of([&] {
            EXPECT_EQ(m->open({"SUB", "F0000.DAT"}, false, f), 0);
            f->close();
        }));
        out.push_back(calls_of([&] { EXPECT_EQ(m->create({"SUB", "NEW.DAT"}, 0, f), 0); }));
        out.push_back(calls_of([&] { EXPECT_EQ(f->write(0, "data", 4, done), 0); }));
        out.push_back(calls_of([&] { EXPECT_EQ(f->close(), 0); }));
        out.push_back(calls_of([&] {
            EXPECT_EQ(m->rename({"SUB", "NEW.DAT"}, {"SUB", "OLD.DAT"}), 0);
        }));
        out.push_back(calls_of([&] { EXPECT_EQ(m->remove_file({"SUB", "OLD.DAT"}), 0); }));
        out.push_back(calls_of([&] { EXPECT_EQ(m->make_dir({"SUB", "DEEPER"}), 0); }));
        return out;
    }
};

TEST_P(HostDirCost, DosCallsCostTheSameInADirectoryOfFiveOrOfThousands) {
    const std::vector<std::uint64_t> few = costs(5), many = costs(3000);
    // a rename also syncs its directory, so that a replacement is on the disk
    const struct {
        const char* name;
        std::uint64_t most;
    } ops[] = {{"stat", 8},
               {"stat of a lower-case host name", 8},
               {"stat of a missing name", 8},
               {"open and close", 8},
               {"create", 8},
               {"write", 8},
               {"close", 8},
               {"rename", 9},
               {"remove", 8},
               {"make directory", 8}};
    ASSERT_EQ(few.size(), std::size(ops));
    for (std::size_t i = 0; i < few.size(); ++i) {
        EXPECT_EQ(many[i], few[i]) << ops[i].name;
        EXPECT_LE(few[i], ops[i].most) << ops[i].name;
    }
}

// A file copied as the installer copies it: the source opened and read, the
// copy created, written and closed, opened again for its time (5701h), closed.
// With openat2 it costs fewer host calls than cp -a makes for a file (about
// 18), and the copy ends with the source's data and the time that was set.
TEST_P(HostDirCost, AFileCopiedAndGivenItsTimeCostsFewHostCalls) {
    testing_support::TempDir tmp;
    tmp.write("a/SRC/F.DAT", "data of the source");
    auto a = pc::media::make_host_dir_medium(tmp.path() + "/a", std::nullopt);
    auto c = pc::media::make_host_dir_medium(tmp.path() + "/c", std::nullopt);
    std::unique_ptr<File> f, w;
    std::uint32_t done = 0;
    ASSERT_EQ(c->make_dir({"KEL"}), 0);
    // once per medium and directory, not per file: the roots open, the first
    // file in a directory lists it, the first gathered write asks for the room
    ASSERT_EQ(c->create({"KEL", "FIRST.DAT"}, 0, w), 0);
    ASSERT_EQ(w->write(0, "x", 1, done), 0);
    w->close();
    Entry e;
    ASSERT_EQ(c->stat({"KEL"}, e), 0);  // and its descriptor, kept for an open, is closed
    ASSERT_EQ(a->stat({"SRC"}, e), 0);
    const std::uint16_t date = (14 << 9) | (6 << 5) | 15, time = (13 << 11) | (45 << 5) | 29;
    char buf[64];
    const std::uint64_t calls = calls_of([&] {
        ASSERT_EQ(a->open({"SRC", "F.DAT"}, false, f), 0);
        ASSERT_EQ(f->read(0, buf, sizeof buf, done), 0);
        ASSERT_EQ(c->create({"KEL", "F.DAT"}, 0, w), 0);
        ASSERT_EQ(w->write(0, buf, done, done), 0);
        ASSERT_EQ(w->close(), 0);
        ASSERT_EQ(c->open({"KEL", "F.DAT"}, false, w), 0);
        ASSERT_EQ(w->set_time(date, time), 0);
        ASSERT_EQ(w->close(), 0);
        ASSERT_EQ(f->close(), 0);
    });
    if (GetParam()) {
        EXPECT_LE(calls, 10u);  // the archive attribute of the new file is one of them
    }
    ASSERT_EQ(c->stat({"KEL", "F.DAT"}, e), 0);
    EXPECT_EQ(e.size, 18u);
    EXPECT_EQ(e.date, date);
    EXPECT_EQ(e.time, time);
    EXPECT_EQ(tmp.read("c/KEL/F.DAT"), "data of the source");
}

// The open that follows a write takes the writer's descriptor: never once
// the file was removed, renamed or made read-only in between.
TEST_P(HostDirCost, TheWritersDescriptorNeverOutlivesAChangeOfItsName) {
    testing_support::TempDir tmp;
    auto m = pc::media::make_host_dir_medium(tmp.path() + "/disk", std::nullopt);
    const struct Case {
        const char* what;
        std::function<void(Medium&)> between;
        std::uint16_t open_for_write;  // the open of F.DAT afterwards
        const char* left;              // what the host holds at F.DAT
    } cases[] = {
        {"nothing", [](Medium&) {}, 0, "new"},
        {"removed", [](Medium& m) { EXPECT_EQ(m.remove_file({"F.DAT"}), 0); }, err::FILE_NOT_FOUND,
         nullptr},
        {"renamed", [](Medium& m) { EXPECT_EQ(m.rename({"F.DAT"}, {"G.DAT"}), 0); },
         err::FILE_NOT_FOUND, nullptr},
        {"made read-only",
         [](Medium& m) { EXPECT_EQ(m.set_attributes({"F.DAT"}, pc::dos_attr::READ_ONLY), 0); },
         err::ACCESS_DENIED, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((tmp.path() + "/disk/F.DAT").c_str());
        std::remove((tmp.path() + "/disk/G.DAT").c_str());
        std::unique_ptr<File> w;
        std::uint32_t done = 0;
        ASSERT_EQ(m->create({"F.DAT"}, 0, w), 0);
        ASSERT_EQ(w->write(0, "new", 3, done), 0);
        ASSERT_EQ(w->close(), 0);
        c.between(*m);
        EXPECT_EQ(m->open({"F.DAT"}, true, w), c.open_for_write);
        if (c.open_for_write == 0) {
            char buf[8];
            ASSERT_EQ(w->read(0, buf, sizeof buf, done), 0);
            EXPECT_EQ(std::string(buf, done), "new");
            w->close();
        }
        EXPECT_EQ(tmp.exists("disk/F.DAT"), c.left != nullptr);
        if (c.left) {
            EXPECT_EQ(tmp.read("disk/F.DAT"), c.left);
        }
        if (tmp.exists("disk/F.DAT")) ::chmod((tmp.path() + "/disk/F.DAT").c_str(), 0644);
    }
}

INSTANTIATE_TEST_SUITE_P(Resolution, HostDirCost, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "nofollow_walk"; });

// Bytes of a new file FILL that still fit on the medium.
std::uint64_t room_left(Medium& m) {
    std::unique_ptr<File> f;
    EXPECT_EQ(m.create({"FILL"}, 0, f), 0);
    std::string chunk(32768, 'f');
    std::uint64_t total = 0;
    for (;;) {
        std::uint32_t done = 0;
        EXPECT_EQ(f->write(total, chunk.data(), static_cast<std::uint32_t>(chunk.size()), done), 0);
        total += done;
        if (done < chunk.size()) break;
    }
    f->close();
    return total;
}

TEST(HostDirSpace, TheRunningCountAgreesWithAFreshCountAfterEveryKindOfChange) {
    testing_support::TempDir tmp;
    tmp.write("disk/OLD.TXT", std::string(5000, 'o'));
    tmp.write("disk/SUB/lower.txt", std::string(700, 'l'));
    const std::string root = tmp.path() + "/disk";
    auto m = pc::media::make_host_dir_medium(root, pc::FORMAT_360K);

    auto put = [&](const pc::media::Path& p, std::size_t bytes) {
        std::unique_ptr<File> f;
        ASSERT_EQ(m->create(p, 0, f), 0);
        std::string data(bytes, 'd');
        std::uint32_t done = 0;
        ASSERT_EQ(f->write(0, data.data(), static_cast<std::uint32_t>(data.size()), done), 0);
        ASSERT_EQ(done, bytes);
        f->close();
    };
    ASSERT_EQ(m->make_dir({"SUB2"}), 0);
    // enough entries that SUB needs a second directory cluster, then fewer
    // again: 30 entries fill one, and the file moved in below makes 31
    for (int i = 0; i < 44; ++i) put({"SUB", file_name(i)}, 100 + static_cast<std::size_t>(i) * 37);
    for (int i = 0; i < 44; i += 3) ASSERT_EQ(m->remove_file({"SUB", file_name(i)}), 0);
    put({"SUB2", "MOVED.DAT"}, 3000);
    ASSERT_EQ(m->rename({"SUB2", "MOVED.DAT"}, {"SUB", "MOVED.DAT"}), 0);
    ASSERT_EQ(m->rename({"SUB", "LOWER.TXT"}, {"SUB", "UPPER.TXT"}), 0);
    ASSERT_EQ(m->make_dir({"EMPTY"}), 0);
    ASSERT_EQ(m->remove_dir({"EMPTY"}), 0);
    ASSERT_EQ(m->remove_dir({"SUB2"}), 0);
    {
        std::unique_ptr<File> f;
        ASSERT_EQ(m->open({"OLD.TXT"}, true, f), 0);
        ASSERT_EQ(f->truncate(1200), 0);
        std::uint32_t done = 0;
        ASSERT_EQ(f->write(4000, "end", 3, done), 0);  // grows it again, past a gap
        f->close();
        ASSERT_EQ(m->create({"SUB", file_name(1)}, 0, f), 0);  // truncates an old one
        f->close();
    }
    put({"SUB", file_name(2)}, 9000);  // truncates an old one and writes more than it held
    ASSERT_EQ(m->set_label("LABEL"), 0);

    const std::uint64_t running = room_left(*m);
    ASSERT_GT(running, 0u);
    ASSERT_EQ(m->remove_file({"FILL"}), 0);
    EXPECT_EQ(room_left(*m), running) << "space given back by a removal";

    auto fresh = pc::media::make_host_dir_medium(root, pc::FORMAT_360K);
    ASSERT_EQ(fresh->remove_file({"FILL"}), 0);
    EXPECT_EQ(room_left(*fresh), running) << "what a count of the medium as it stands gives";
}

// An inserted medium belongs to the run: what a listing taught stays until
// the medium changes, and every change of media forgets it.
TEST(HostDirMediaChange, ChangingMediaForgetsWhatTheOldMediumTaught) {
    pc::machine_reset();
    testing_support::TempDir tmp;
    const std::string disk1 = tmp.sub("disk1"), disk2 = tmp.sub("disk2");
    pc::map_floppy('A', {disk1, disk2});
    EXPECT_EQ(kt::status(kt::dos_open("A:\\LATE.TXT")),
              err::FILE_NOT_FOUND);  // the root is listed now
    tmp.write("disk1/late.txt", "made on the host while the diskette was in");

    struct Change {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"inserted again", [] { pc::insert_medium('A', 0); }},
        {"ejected and inserted",
         [] {
             pc::eject_medium('A');
             pc::insert_medium('A', 0);
         }},
        {"the other one and back",
         [] {
             pc::insert_medium('A', 1);
             pc::insert_medium('A', 0);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        pc::Regs o = kt::dos_open("A:\\LATE.TXT");
        ASSERT_FALSE(o.carry);
        EXPECT_EQ(kt::read_all(o.ax), "made on the host while the diskette was in");
        kt::dos_close(o.ax);
        // taught again, and forgotten again by the next change
        ASSERT_EQ(std::remove((disk1 + "/late.txt").c_str()), 0);
        EXPECT_EQ(kt::status(kt::dos_open("A:\\LATE.TXT")), err::FILE_NOT_FOUND);
        tmp.write("disk1/late.txt", "made on the host while the diskette was in");
    }
    pc::machine_reset();
}

}  // namespace

namespace {

std::string host_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Small writes may be gathered into blocks, but whatever looks at the file
// next, through DOS or through the host after any other DOS call, sees them.
TEST(HostDirWrites, WhatDosWroteIsThereForTheNextLook) {
    testing_support::TempDir tmp;
    const std::string root = tmp.path() + "/disk", host = root + "/F.DAT";
    using MediumPtr = std::unique_ptr<Medium>;
    struct Look {
        const char* what;
        std::function<std::string(MediumPtr&, File& writer)> look;
        std::string expected;
    } looks[] = {
        {"another handle reads it",
         [](MediumPtr& m, File&) {
             std::unique_ptr<File> r;
             EXPECT_EQ(m->open({"F.DAT"}, false, r), 0);
             char buf[64] = {};
             std::uint32_t done = 0;
             EXPECT_EQ(r->read(0, buf, sizeof buf, done), 0);
             return std::string(buf, done);
         },
         "abcdef"},
        {"the writer's size",
         [](MediumPtr&, File& w) {
             std::uint64_t n = 0;
             EXPECT_EQ(w.size(n), 0);
             return std::to_string(n);
         },
         "6"},
        {"a directory entry",
         [](MediumPtr& m, File&) {
             Entry e;
             EXPECT_EQ(m->stat({"F.DAT"}, e), 0);
             return std::to_string(e.size);
         },
         "6"},
        {"the host, after a DOS call that looks at the file",
         [&](MediumPtr& m, File&) {
             std::vector<Entry> all;
             EXPECT_EQ(m->list({}, all), 0);
             return host_file(host);
         },
         "abcdef"},
        {"the host, once the medium is out with the file still open",
         [&](MediumPtr& m, File&) {
             m.reset();
             return host_file(host);
         },
         "abcdef"},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.what);
        std::remove(host.c_str());
        MediumPtr m = pc::media::make_host_dir_medium(root, pc::FORMAT_1440K);
        std::unique_ptr<File> w;
        ASSERT_EQ(m->create({"F.DAT"}, 0, w), 0);
        std::uint32_t done = 0;
        ASSERT_EQ(w->write(0, "abc", 3, done), 0);
        ASSERT_EQ(w->write(3, "def", 3, done), 0);
        ASSERT_EQ(done, 3u);
        EXPECT_EQ(l.look(m, *w), l.expected);
        if (!m) continue;
        // writes through a second handle keep their order with the first's
        std::unique_ptr<File> w2;
        ASSERT_EQ(m->open({"F.DAT"}, true, w2), 0);
        ASSERT_EQ(w->write(1, "Q", 1, done), 0);
        ASSERT_EQ(w2->write(1, "X", 1, done), 0);  // over the Q
        ASSERT_EQ(w2->write(2, "Y", 1, done), 0);
        EXPECT_EQ(w2->close(), 0);
        ASSERT_EQ(w->write(6, "g", 1, done), 0);
        EXPECT_EQ(w->close(), 0);
        EXPECT_EQ(host_file(host), "aXYdefg");
    }
}

}  // namespace

namespace {

// Several host spellings of one DOS name: DOS sees one of them for as long as
// the medium is in, the others never, whatever DOS does to the one it sees;
// and a deleted file that has other spellings stays on the host until the
// medium leaves, so a run killed before its replacement is renamed into
// place leaves the old file, not another spelling, under the name.
TEST(HostDirSpellings, OneFilePerDosNameForAsLongAsTheMediumIsIn) {
    using kt::status;
    const auto replace = [](const char* name, const char* with) {
        const pc::Regs c = kt::dos_create("C:\\AUTOEXEC.@@@");
        kt::dos_write(c.ax, with);
        kt::dos_close(c.ax);
        EXPECT_EQ(status(kt::dos_unlink(name)), 0);
        EXPECT_EQ(status(kt::dos_rename("C:\\AUTOEXEC.@@@", name)), 0);
    };
    const auto write_new = [](const char* name, const char* with) {
        const pc::Regs c = kt::dos_create(name);
        EXPECT_FALSE(c.carry);
        kt::dos_write(c.ax, with);
        kt::dos_close(c.ax);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* seen;  // what a search for the name finds afterwards
        // host files while the medium is in, and after it left
        std::vector<std::pair<const char*, const char*>> while_in, after;
    } cases[] = {
        {"delete",
         [] { EXPECT_EQ(status(kt::dos_unlink("C:\\AUTOEXEC.BAT")), 0); },
         "error 2",
         {{"AUTOEXEC.BAT", "user"}},
         {{"AUTOEXEC.BAT", "<missing>"}}},
        {"replace: a new file committed, the old one deleted, the new one renamed onto its name",
         [&] { replace("C:\\AUTOEXEC.BAT", "new"); },
         "AUTOEXEC.BAT",
         {{"AUTOEXEC.BAT", "new"}, {"AUTOEXEC.@@@", "<missing>"}},
         {{"AUTOEXEC.BAT", "new"}}},
        {"delete, then create anew",
         [&] {
             EXPECT_EQ(status(kt::dos_unlink("C:\\AUTOEXEC.BAT")), 0);
             write_new("C:\\AUTOEXEC.BAT", "new");
         },
         "AUTOEXEC.BAT",
         {{"AUTOEXEC.BAT", "new"}},
         {{"AUTOEXEC.BAT", "new"}}},
        {"rename away",
         [] { EXPECT_EQ(status(kt::dos_rename("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.OLD")), 0); },
         "error 2",
         {{"AUTOEXEC.OLD", "user"}},
         {{"AUTOEXEC.OLD", "user"}}},
        {"delete the visible one of two spellings that are neither upper case",
         [] { EXPECT_EQ(status(kt::dos_unlink("C:\\CONFIG.SYS")), 0); },
         "error 2",
         {},
         {{"Config.Sys", "<missing>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc::machine_reset();
        testing_support::TempDir tmp;
        tmp.write("c/AUTOEXEC.BAT", "user");
        tmp.write("c/autoexec.bat", "other");
        tmp.write("c/Config.Sys", "visible");  // the least in byte order wins
        tmp.write("c/config.sys", "other");
        const std::string c_dir = tmp.path() + "/c/";
        pc::map_hdd('C', c_dir);
        ASSERT_EQ(pc::set_current_directory("C:\\"), 0);
        c.act();
        const char* name = std::string(c.what).find("neither") != std::string::npos
                               ? "C:\\CONFIG.SYS"
                               : "C:\\AUTOEXEC.BAT";
        EXPECT_EQ(kt::find_all(name, 0), c.seen);
        for (const auto& [file, bytes] : c.while_in)
            EXPECT_EQ(host_file(c_dir + file), bytes) << file;
        // the one DOS sees, if any, is the upper-case file
        const pc::Regs o = kt::dos_open(name);
        if (!o.carry) {
            EXPECT_EQ(kt::read_all(o.ax), "new");
            kt::dos_close(o.ax);
        }
        pc::machine_reset();  // the medium leaves the drive
        for (const auto& [file, bytes] : c.after) EXPECT_EQ(host_file(c_dir + file), bytes) << file;
        EXPECT_EQ(host_file(c_dir + "autoexec.bat"), "other");
        EXPECT_EQ(host_file(c_dir + "config.sys"), "other");
    }
}

}  // namespace

namespace {

// A host call that fails (an I/O error, a denied look) must not make the
// upper-case file look absent: another spelling would stand in for it, and
// be read, replaced or deleted in its place. The replacement of a start-up
// file, with each of its host calls failing in turn.
TEST(HostDirSpellings, AFailingHostCallNeverLetsAnotherSpellingStandIn) {
    const auto dos_read_file = [](const char* path) {
        const pc::Regs o = kt::dos_open(path);
        if (o.carry) return std::string("<error>");
        std::string text = kt::read_all(o.ax);
        kt::dos_close(o.ax);
        return text;
    };
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("host call " + std::to_string(n) + " fails");
        pc::machine_reset();
        testing_support::TempDir tmp;
        tmp.write("c/AUTOEXEC.BAT", "user");
        tmp.write("c/autoexec.bat", "other");
        const std::string c = tmp.path() + "/c/";
        pc::map_hdd('C', c);
        ASSERT_EQ(pc::set_current_directory("C:\\"), 0);
        pc::media::reset_host_call_count();
        pc::media::fail_host_call(n, EIO);
        std::vector<std::string> seen = {dos_read_file("C:\\AUTOEXEC.BAT")};
        // The steps of the replacement; the program stops at the first that fails.
        std::uint16_t h = 0;
        const std::function<bool()> steps[] = {
            [&] {
                const pc::Regs made = kt::dos_create("C:\\AUTOEXEC.@@@");
                h = made.ax;
                return !made.carry;
            },
            [&] { return !kt::dos_write(h, "new").carry; },
            [&] {
                pc::Regs r;
                r.bx = h;
                return !kt::call(0x6800, r).carry;
            },
            [&] { return !kt::dos_close(h).carry; },
            [] { return !kt::dos_unlink("C:\\AUTOEXEC.BAT").carry; },
            [] { return !kt::dos_rename("C:\\AUTOEXEC.@@@", "C:\\AUTOEXEC.BAT").carry; },
        };
        for (const auto& step : steps)
            if (!step()) break;
        seen.push_back(dos_read_file("C:\\AUTOEXEC.BAT"));
        const bool reached = pc::media::host_call_count() >= n;
        pc::media::fail_host_call(0, 0);
        pc::machine_reset();
        for (const std::string& s : seen) EXPECT_NE(s, "other");
        EXPECT_EQ(host_file(c + "autoexec.bat"), "other");
        const std::string now = host_file(c + "AUTOEXEC.BAT");
        EXPECT_TRUE(now == "user" || now == "new" ||
                    (now == "<missing>" && host_file(c + "AUTOEXEC.@@@") == "new"))
            << now;
        if (!reached) break;
    }
}

}  // namespace
