// A small machine for runtime tests: a temporary host directory as drive C:.
#pragma once

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "pc/crt/crt.h"
#include "pc/kernel/kernel.h"

class CrtMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        crt::reset();
        pc::machine_reset();
        pc::map_hdd('C', disk.path());
    }
    void TearDown() override {
        crt::reset();
        pc::machine_reset();
    }

    testing_support::TempDir disk;
};
