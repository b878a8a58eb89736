/*
 * Turns an AUTSYS line into a rule: a target word reading as 0 means AUTOEXEC.BAT, any other value
 * CONFIG.SYS.
 */
#include "datafile/sysrules.h"

#include "datafile/loader.h"

std::vector<SysFileRule> sys_file_rules;

void read_sys_file_rule(const std::string& target_word, const char* rest) {
    SysFileRule rule;
    rule.target = read_decimal(target_word) == 0 ? SYS_AUTOEXEC : SYS_CONFIG;
    rule.line_format = rest;
    rule.line_format += '\n';
    sys_file_rules.push_back(std::move(rule));
}
