/*
 * Checks how CONFIG.DAT is written and read back through the emulated PC, with C: mapped to a host
 * directory so that files can be prepared and compared from outside. The settings live in the
 * global table config_keys: saving writes its values, loading fills them, and the tests set or
 * spoil them directly. Failures come from missing directories, a full disk or injected faults, and
 * must end the program with a printed message.
 */
#include "sysfiles/config.h"

#include <gtest/gtest.h>

#include <string>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "default_config.h"
#include "pc/kernel/kernel.h"

namespace {

using testing_support::reset_program_state;

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        pc::map_hdd('C', dir.sub("c"));
    }
    // Runs before dir is destroyed, so the machine lets go of C: while its host directory still
    // exists.
    void TearDown() override { reset_program_state(); }

    // Fits functions that return nothing, such as save_configuration; load_configuration returns a
    // result, so its test calls the shared helper with a lambda.
    std::string expect_fatal(void (*body)(const char*), const char* path) {
        return testing_support::expect_fatal([&] { body(path); });
    }

    testing_support::TempDir dir;
};

TEST_F(ConfigTest, DefaultsAreWrittenByteForByte) {
    save_configuration("C:\\CONFIG.DAT");
    EXPECT_EQ(dir.read("c/CONFIG.DAT"), DEFAULT_CONFIG_DAT);
}

TEST_F(ConfigTest, SavedValuesLoadBack) {
    const std::uint16_t values[CONFIG_KEY_COUNT] = {0xFF8, 0,    0, 2,     0x1F,  0xFF,
                                                    0x07,  0x7F, 4, 0xFFF, 0x3FFF};
    for (std::size_t i = 0; i < CONFIG_KEY_COUNT; ++i) config_keys[i].value = values[i];
    save_configuration("C:\\CONFIG.DAT");
    EXPECT_EQ(dir.read("c/CONFIG.DAT").substr(0, 18), "PORTADDR     ff8\r\n");

    // With the defaults back in the table, the values found after loading can come from nowhere
    // but the file.
    reset_configuration();
    EXPECT_EQ(load_configuration("C:\\CONFIG.DAT"), 0);
    for (std::size_t i = 0; i < CONFIG_KEY_COUNT; ++i)
        EXPECT_EQ(config_keys[i].value, values[i]) << config_keys[i].key;
}

TEST_F(ConfigTest, LoadKeepsTheValidLeadingRunAndDefaultsTheRest) {
    // The first pair, "HOTSHF1 2 ", is 10 characters long, so tail.substr(10) drops it and lets a
    // case put its own HOTSHF1 in front of the valid rest.
    const std::string tail =
        "HOTSHF1 2 HOTSHF2 0 ATTRSTD 1f ATTRHI ff ATTRREV 7 SCANNER 7f GFXADAP 4 SCANADDR fff "
        "MODNUM 3fff\n";
    struct Case {
        const char* name;
        std::string text;
        std::int16_t result;
        std::size_t kept;  // positions read from the file, the rest default
    } cases[] = {
        {"all eleven, any layout, WINADDR 0", "PORTADDR\t108\n\nWINADDR 0 " + tail + "MORE 1\n", 0,
         11},
        {"third pair outside its field",
         "PORTADDR 108\r\nWINADDR 0\r\nHOTSHF1 7\r\n" + tail.substr(10), 1, 2},
        {"keys out of order", "PORTADDR 108\nHOTSHF1 2\nWINADDR 0\n", 1, 1},
        {"lower-case key", "portaddr 108\nWINADDR 0\n", 1, 0},
        {"bits below the field", "PORTADDR 104\n", 1, 0},
        {"wider than 16 bits", "PORTADDR 10008\n", 1, 0},
        // Whatever the number of digits: these would wrap to 108 in 64 bits.
        {"17 digits", "PORTADDR 10000000000000108\n", 1, 0},
        {"33 digits", "PORTADDR 100000000000000000000000000000108\n", 1, 0},
        {"16 digits", "PORTADDR ffffffffffff0108\n", 1, 0},
        {"leading zeros are no width", "PORTADDR 0000000000000000000000108 WINADDR 0\n", 1, 2},
        {"not a number", "PORTADDR 108 WINADDR zz\n", 1, 1},
        {"ends early", "PORTADDR 108 WINADDR 0 HOTSHF1 2", 1, 3},
        {"empty", "", 1, 0},
    };
    const std::uint16_t file_values[CONFIG_KEY_COUNT] = {0x108, 0,    2, 0,     0x1F,  0xFF,
                                                         0x07,  0x7F, 4, 0xFFF, 0x3FFF};

    for (const Case& c : cases) {
        dir.write("c/CONFIG.DAT", c.text);
        for (ConfigKey& entry : config_keys) entry.value = 0xFFFF;  // a leftover shows
        EXPECT_EQ(load_configuration("C:\\CONFIG.DAT"), c.result) << c.name;
        for (std::size_t i = 0; i < CONFIG_KEY_COUNT; ++i) {
            // With kept at 2, PORTADDR and WINADDR must hold 108 and 0 from the file and the other
            // nine their defaults, even where valid pairs follow the bad one.
            std::uint16_t expected = i < c.kept ? file_values[i] : config_keys[i].default_value;
            EXPECT_EQ(config_keys[i].value, expected) << c.name << ": " << config_keys[i].key;
        }
    }
}

// C:\KEL is not made, so the open fails as not found: the result is 1, and every spoiled value
// must be replaced by its default.
TEST_F(ConfigTest, MissingFileGivesDefaults) {
    for (ConfigKey& entry : config_keys) entry.value = 0xFFFF;
    EXPECT_EQ(load_configuration("C:\\KEL\\CONFIG.DAT"), 1);
    for (const ConfigKey& entry : config_keys)
        EXPECT_EQ(entry.value, entry.default_value) << entry.key;
}

// A value can fail by being too wide (PORTADDR 1000 hex) or by having bits set below its field
// (104 hex, where 108 loads). Key names are matched with their case, and an unknown one gives -1.
TEST_F(ConfigTest, FieldValidity) {
    struct Case {
        std::size_t position;
        std::uint16_t value;
        bool valid;
    } cases[] = {
        {CONFIG_WINADDR, 0, true},        {CONFIG_WINADDR, 0xFC00, true},
        {CONFIG_WINADDR, 0xD200, false},  {CONFIG_PORTADDR, 0xFF8, true},
        {CONFIG_PORTADDR, 0x1000, false}, {CONFIG_PORTADDR, 0x104, false},
        {CONFIG_HOTSHF1, 3, true},        {CONFIG_HOTSHF1, 4, false},
        {CONFIG_SCANNER, 0x80, false},    {CONFIG_GFXADAP, 7, true},
        {CONFIG_MODNUM, 0x4000, false},   {CONFIG_SCANADDR, 0xFFF, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config_value_valid(config_keys[c.position], c.value), c.valid)
            << config_keys[c.position].key << " " << std::hex << c.value;
    EXPECT_EQ(config_key_position("SCANADDR"), CONFIG_SCANADDR);
    EXPECT_EQ(config_key_position("scanaddr"), -1);
}

// Defaults stand in for a file that is not there, never for one that is
// there and cannot be read: the driver line would name the wrong scanner.
TEST_F(ConfigTest, LoadOfAFileThatCannotBeReadIsFatal) {
    const struct {
        pc::FaultOp op;
        const char* printed;
    } cases[] = {
        {pc::FaultOp::open, "FATAL511:  OPEN_ERR_'C:\\CONFIG.DAT'"},
        {pc::FaultOp::read, "FATAL511:  FILE_ERR_'config read'"},
    };
    // The first case ends the program in the middle of a load, so each case starts from a fresh
    // machine; the reset also drops C:, which has to be mapped again.
    for (const auto& c : cases) {
        reset_program_state();
        pc::map_hdd('C', dir.sub("c"));
        dir.write("c/CONFIG.DAT", "PORTADDR 108\n");
        pc::inject_fault(c.op, 1, pc::dos_error::NOT_READY);
        EXPECT_EQ(testing_support::expect_fatal([] { load_configuration("C:\\CONFIG.DAT"); }),
                  c.printed);
    }
}

TEST_F(ConfigTest, SaveThatCannotCreateTheFileIsFatal) {
    std::string printed = expect_fatal(save_configuration, "C:\\NODIR\\CONFIG.DAT");
    EXPECT_EQ(printed, "FATAL511:  OPEN_ERR_'C:\\NODIR\\CONFIG.DAT'");
}

TEST_F(ConfigTest, SaveOnAFullDiskIsFatal) {
    // Creating the file still works on this disk, so the message is the one for the write and not
    // OPEN_ERR.
    pc::map_hdd('D', dir.sub("d"), 40);
    std::string printed = expect_fatal(save_configuration, "D:\\CONFIG.DAT");
    EXPECT_EQ(printed, "FATAL511:  FILE_ERR_'config write'");
}

TEST_F(ConfigTest, SaveWithAFailingWriteIsFatal) {
    pc::inject_fault(pc::FaultOp::write, 1, pc::dos_error::ACCESS_DENIED);
    std::string printed = expect_fatal(save_configuration, "C:\\CONFIG.DAT");
    EXPECT_EQ(printed, "FATAL511:  FILE_ERR_'config write'");
}

}  // namespace
