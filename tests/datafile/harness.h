// A small machine for data-file tests: C: is a fixed disk on a temporary
// directory, and the data file is written there as INSTKEL.DAT.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "datafile/loader.h"
#include "dos/drives.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"
#include "startup/startup.h"

namespace datafile_test {

// How a piece of the program ended: returned, or exited with a status, and
// what it printed.
struct Outcome {
    bool exited = false;
    int status = 0;
    std::string output;
};

template <typename F>
Outcome run(F&& body) {
    Outcome outcome;
    try {
        body();
    } catch (const pc::ProgramExit& e) {
        outcome.exited = true;
        outcome.status = e.status;
    }
    outcome.output = crt::standard_output();
    return outcome;
}

// Lines of a data file, each ended with CR LF as a DOS editor writes them.
inline std::string dos_lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

class DataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_program_state();
        pc::map_hdd('C', dir.path());
    }
    void TearDown() override { testing_support::reset_program_state(); }

    Outcome load(const std::string& contents) {
        dir.write("INSTKEL.DAT", contents);
        return run([] { load_data_file("C:\\INSTKEL.DAT"); });
    }

    testing_support::TempDir dir;
};

}  // namespace datafile_test
