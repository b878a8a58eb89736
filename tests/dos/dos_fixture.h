// A fresh machine, runtime and installer state for every DOS service test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "datafile/loader.h"
#include "dos/dos.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"
#include "startup/fatal.h"
#include "../support/temp_dir.h"

class DosTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::machine_reset();
        crt::reset();
        reset_drive_state();
        reset_data_tables();
        in_fatal_error = 0;
    }
    void TearDown() override { crt::reset(); }

    // Runs body, which must end the program; returns what it printed.
    template <typename F>
    std::string expect_fatal(F body) {
        try {
            body();
            ADD_FAILURE() << "the program did not end";
        } catch (const pc::ProgramExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        return crt::standard_output();
    }

    testing_support::TempDir dir;
};
