// Key scripts: the keys and machine actions of a headless run.
//
// Tokens are separated by white space; '#' outside a quoted text starts a
// comment to the end of the line. A token is a key name (pc::key_by_name),
// a single printable character, "text" (each character in turn; a lone '"'
// followed by a blank is the quote key itself), or a machine action
// insert:X:N, insert:X:new, eject:X. A leading '!' makes a token happen ahead.
//
// The script advances only at a blocking read: the actions met on the way
// are done in order and the next key is returned. A key test finds a key
// only when the next token is marked ahead; ahead actions in front of it are
// done then too.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bios/bios.h"

namespace frontend {

struct ScriptStep {
    enum class Kind { key, insert, insert_new, eject };
    Kind kind = Kind::key;
    bool ahead = false;
    std::uint16_t key = 0;   // Kind::key
    char drive = 0;          // actions: upper-case letter
    std::size_t medium = 0;  // Kind::insert: from 1
    int line = 0;
};

struct KeyScriptError : std::runtime_error {
    int line;
    KeyScriptError(int line_number, const std::string& what)
        : std::runtime_error(what), line(line_number) {}
};

// Throws KeyScriptError with the line number (from 1) of the first bad token.
std::vector<ScriptStep> parse_key_script(std::string_view text);

// Checks the actions against the machine before the program runs: each names
// a floppy drive, and each insert:X:N a medium its list has by then.
void check_key_script(const std::vector<ScriptStep>& steps);

class ScriptKeySource : public pc::KeySource {
  public:
    // `name` (the script's file) is for messages.
    explicit ScriptKeySource(std::vector<ScriptStep> steps, std::string name = "-")
        : steps_(std::move(steps)), name_(std::move(name)) {}
    std::uint16_t wait_key() override;
    bool poll_key(std::uint16_t& key) override;
    std::size_t remaining() const { return steps_.size() - next_; }

  private:
    void act(const ScriptStep& step);
    std::vector<ScriptStep> steps_;
    std::string name_;
    std::size_t next_ = 0;
};

}  // namespace frontend
