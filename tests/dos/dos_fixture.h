// A fresh machine, runtime and installer state for every DOS service test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "datafile/fatal.h"
#include "datafile/loader.h"
#include "dos/dos.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"

using testing_support::expect_fatal;

class DosTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::reset_program_state(); }
    void TearDown() override { testing_support::reset_program_state(); }

    testing_support::TempDir dir;
};
