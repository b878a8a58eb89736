// The AUTOEXEC.BAT and CONFIG.SYS lines the product adds, from the AUTSYS lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr std::int16_t SYS_AUTOEXEC = 0;
constexpr std::int16_t SYS_CONFIG = 1;

struct SysFileRule {
    std::int16_t target = SYS_AUTOEXEC;  // 0: AUTOEXEC.BAT, 1: CONFIG.SYS
    // The rest of the AUTSYS line with one '\n' appended: a printf format that
    // takes the destination drive letter as a character.
    std::string line_format;
};

// Every rule in the order of its AUTSYS line, both targets mixed.
extern std::vector<SysFileRule> sys_file_rules;

// Appends the rule of one AUTSYS line: its target word and the rest of the line.
void read_sys_file_rule(const std::string& target_word, const char* rest);
