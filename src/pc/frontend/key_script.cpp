/*
 * Turns the text of a key script into a flat list of steps, checks its disk actions against the
 * drives, and plays the steps back as keystrokes. parse_key_script cuts the text into lines, and
 * parse_line turns each line into key and disk steps that carry their line number for later
 * messages. check_key_script then walks the finished list without touching a drive, and has to run
 * before playback for a wrong medium number to be reported early. wait_key and poll_key share the
 * cursor next_, so a step taken by one is gone for the other, and disk steps are carried out as
 * the cursor passes them.
 */
#include "pc/frontend/key_script.h"

#include <cctype>
#include <charconv>
#include <iostream>
#include <map>

#include "pc/exit.h"
#include "pc/kernel/kernel.h"

namespace frontend {

namespace {

bool is_blank(char c) {
    // '\r' counts as a blank, so lines ending in CR LF parse like plain ones; '\n' can't occur
    // here because the text is already cut at it.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool drive_letter(std::string_view s, char& letter) {
    if (s.size() != 1 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return true;
}

// insert:X:N, insert:X:new, eject:X; false when the token is no action at all.
bool parse_action(std::string_view token, int line, bool ahead, std::vector<ScriptStep>& out) {
    const std::size_t colon = token.find(':');
    // False leaves out untouched, and the caller then tries the token as a key name. Once the verb
    // is known to be insert or eject, a fault throws instead.
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string verb = lower(token.substr(0, colon));
    if (verb != "insert" && verb != "eject") return false;
    const std::string_view rest = token.substr(colon + 1);
    const std::string bad = "bad machine action '" + std::string(token) + "'";

    ScriptStep step;
    step.line = line;
    step.ahead = ahead;
    if (verb == "eject") {
        if (!drive_letter(rest, step.drive)) throw KeyScriptError(line, bad + " (eject:X)");
        step.kind = ScriptStep::Kind::eject;
        out.push_back(step);
        return true;
    }
    const std::size_t colon2 = rest.find(':');
    // For insert:b:2, rest is "b:2": the letter before the second colon gives drive B, and "2" is
    // left as the medium.
    if (colon2 == std::string_view::npos || !drive_letter(rest.substr(0, colon2), step.drive))
        throw KeyScriptError(line, bad + " (insert:X:N or insert:X:new)");
    const std::string_view which = rest.substr(colon2 + 1);
    if (lower(which) == "new") {
        step.kind = ScriptStep::Kind::insert_new;
        out.push_back(step);
        return true;
    }
    std::size_t n = 0;
    const char* end = which.data() + which.size();
    const auto [ptr, ec] = std::from_chars(which.data(), end, n);
    // The number must fill the whole rest: "2x" stops short of end, and an empty or signed number
    // fails in from_chars.
    if (ec != std::errc{} || ptr != end || n == 0 || n > 9999)
        throw KeyScriptError(line, bad + " (media count from 1)");
    step.kind = ScriptStep::Kind::insert;
    // Stays counted from 1, as written in the script; act subtracts one for the kernel.
    step.medium = n;
    out.push_back(step);
    return true;
}

void add_key(std::vector<ScriptStep>& out, std::uint16_t key, int line, bool ahead) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::key;
    step.key = key;
    step.line = line;
    step.ahead = ahead;
    out.push_back(step);
}

void parse_line(std::string_view text, int line, std::vector<ScriptStep>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '#') return;
        bool ahead = false;
        std::size_t start = i;
        // A '!' marks the step as ahead only when something follows it directly. Alone, it is a
        // token itself and is looked up as a key.
        if (text[i] == '!' && i + 1 < text.size() && !is_blank(text[i + 1]) && text[i + 1] != '#') {
            ahead = true;
            ++start;
        }
        // A quoted text runs to the next quote and may hold blanks and '#'.
        if (text[start] == '"' && start + 1 < text.size() && !is_blank(text[start + 1])) {
            const std::size_t close = text.find('"', start + 1);
            if (close == std::string_view::npos)
                throw KeyScriptError(line, "unterminated text " + std::string(text.substr(i)));
            // Each character becomes its own step with the same ahead mark, so !"dir" gives three
            // ahead keys. An empty "" gives none.
            for (std::size_t k = start + 1; k < close; ++k) {
                const auto key = pc::key_for_char(static_cast<unsigned char>(text[k]));
                if (!key)
                    throw KeyScriptError(line,
                                         "character code " +
                                             std::to_string(static_cast<unsigned char>(text[k])) +
                                             " in a text has no key");
                add_key(out, *key, line, ahead);
            }
            i = close + 1;
            if (i < text.size() && !is_blank(text[i]) && text[i] != '#')
                throw KeyScriptError(line, "blank expected after text " +
                                               std::string(text.substr(start, close + 1 - start)));
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && !is_blank(text[end]) && text[end] != '#') ++end;
        const std::string_view token = text.substr(start, end - start);
        // Actions are tried first; only a token that is no action is looked up as a key.
        if (!parse_action(token, line, ahead, out)) {
            const auto key = pc::key_by_name(token);
            if (!key) throw KeyScriptError(line, "unknown key '" + std::string(token) + "'");
            add_key(out, *key, line, ahead);
        }
        i = end;
    }
}

}  // namespace

std::vector<ScriptStep> parse_key_script(std::string_view text) {
    std::vector<ScriptStep> out;
    int line = 1;
    std::size_t pos = 0;
    // With "a\nb" pos goes 0, 2, 4 and the loop ends past size 3. Text ending in a newline gets
    // one last empty line, which adds no steps.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        parse_line(text.substr(pos, nl - pos), line, out);
        pos = nl + 1;
        ++line;
    }
    return out;
}

void check_key_script(const std::vector<ScriptStep>& steps) {
    // The lists only grow, one medium per insert:X:new, so how long each is
    // when the script gets to an insert is known now.
    std::map<char, std::size_t> media;
    for (const ScriptStep& s : steps) {
        if (s.kind == ScriptStep::Kind::key) continue;
        if (pc::drive_kind(s.drive) != pc::DriveKind::floppy)
            throw KeyScriptError(s.line, std::string("drive ") + s.drive + ": is no floppy drive");
        // The real list size is taken only at a drive's first mention; after that the running
        // count is kept. With two media, insert:A:new makes it 3, so a later insert:A:3 passes,
        // while the opposite order throws.
        std::size_t& count =
            media.try_emplace(s.drive, pc::media_list(s.drive).size()).first->second;
        if (s.kind == ScriptStep::Kind::insert_new) ++count;
        if (s.kind == ScriptStep::Kind::insert && s.medium > count)
            throw KeyScriptError(s.line, std::string("insert:") + s.drive + ":" +
                                             std::to_string(s.medium) + ": drive " + s.drive +
                                             ": has " + std::to_string(count) +
                                             (count == 1 ? " medium" : " media") +
                                             " by then (insert:" + s.drive + ":new adds one)");
    }
}

void ScriptKeySource::act(const ScriptStep& step) {
    switch (step.kind) {
        case ScriptStep::Kind::insert:
            // check_key_script has made sure the medium is there; a list
            // that did not grow as the script expected still ends the run.
            if (!pc::insert_medium(step.drive, step.medium - 1)) {
                std::cerr << "instkel: key script " << name_ << " line " << step.line << ": drive "
                          << step.drive << ": has no medium " << step.medium << '\n';
                throw pc::ProgramExit{2};
            }
            return;
        case ScriptStep::Kind::insert_new:
            pc::insert_new_medium(step.drive);  // appends it to the list and inserts it
            return;
        case ScriptStep::Kind::eject:
            pc::eject_medium(step.drive);
            return;
        case ScriptStep::Kind::key:
            return;
    }
}

std::uint16_t ScriptKeySource::wait_key() {
    // Takes steps whether marked ahead or not, since the program is now waiting. Disk steps after
    // the last key are still carried out before the exit.
    while (next_ < steps_.size()) {
        const ScriptStep& step = steps_[next_++];
        if (step.kind == ScriptStep::Kind::key) return step.key;
        act(step);
    }
    throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
}

bool ScriptKeySource::poll_key(std::uint16_t& key) {
    // Stops at the first unmarked step and leaves it for wait_key. With !insert:A:2 !"y" "n", the
    // first poll changes the disk and returns y, the next returns false, and wait_key then gives
    // n.
    while (next_ < steps_.size() && steps_[next_].ahead) {
        const ScriptStep& step = steps_[next_++];
        if (step.kind == ScriptStep::Kind::key) {
            key = step.key;
            return true;
        }
        act(step);
    }
    // Also reached when the script has run out: polling doesn't end the program, and key keeps its
    // old value.
    return false;
}

}  // namespace frontend
