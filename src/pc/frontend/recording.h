// Recordings of a run as asciicast v2 files, the form asciinema plays: the
// screen's changes as terminal output (cursor moves, SGR colours of the 16
// VGA colours, UTF-8 characters), each with the time it happened.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "pc/bios/bios.h"

namespace frontend {

// What a terminal of 80x25 shows of the PC's screen: each cell's character
// and what of its attribute can be seen, and the cursor.
struct Frame {
    bool mono = false;  // mode 7: attributes are intensity, underline, reverse
    // Character code (low byte) and attribute (high byte); blanks are 20h with
    // the foreground of 07h, as their foreground cannot be seen. In mode 7 the
    // attribute is a set of MONO_* bits.
    std::array<std::uint16_t, pc::SCREEN_ROWS * pc::SCREEN_MAX_COLS> cells{};
    bool cursor = false;
    int cursor_row = 0;
    int cursor_col = 0;

    bool operator==(const Frame&) const = default;
};
constexpr std::uint8_t MONO_BOLD = 1, MONO_UNDERLINE = 2, MONO_REVERSE = 4;

Frame frame_of(const pc::VideoState& video);

// Turns a terminal showing one frame into one showing the next with as few
// bytes as it takes: only changed cells, colours only where they change.
class FrameEncoder {
  public:
    // The first update clears the terminal and draws the whole frame; an
    // update to the frame shown gives nothing.
    std::string update(const Frame& next);

  private:
    void move_to(std::string& out, int row, int col);
    void set_attr(std::string& out, std::uint8_t attr, bool mono);

    bool started_ = false;
    Frame shown_;
    int attr_ = -1;            // the terminal's current attribute, -1 when unknown
    int row_ = -1, col_ = -1;  // the terminal's cursor, -1 when unknown
    bool cursor_shown_ = true;
};

// Text as a JSON string, quotes included.
std::string json_string(const std::string& text);

class Recorder {
  public:
    // Writes the header (80 columns, 25 rows). False with the reason.
    bool open(const std::string& path, std::string& why);
    // An output event at `seconds` when the screen shows something new.
    void frame(double seconds, const pc::VideoState& video);
    // False with the reason when the file could not be written whole.
    bool close(std::string& why);
    std::uint64_t bytes() const { return bytes_; }

  private:
    std::ofstream out_;
    FrameEncoder encoder_;
    std::uint64_t bytes_ = 0;
};

// Watches the run for a Recorder, between the BIOS and the front end that
// was installed (whose screen and keys pass through unchanged). With a step
// (headless) the clock moves on by it at each key the front end gives, and
// the screen is taken when a key is asked for; without one, the clock is the
// real one and the screen is taken as it changes, at most every 40 ms and
// whenever a key is asked for. The screen taken is the last one drawn, so a
// recording ends on the screen the program showed before giving the video
// mode back.
class RecordingTap : public pc::Display, public pc::KeySource {
  public:
    RecordingTap(Recorder& recorder, std::optional<double> step);
    ~RecordingTap() override;
    void screen_changed() override;
    std::uint16_t wait_key() override;
    bool poll_key(std::uint16_t& key) override;
    // The last screen, at the end of the run.
    void finish();

  private:
    double now() const;
    void take();

    Recorder& recorder_;
    std::optional<double> step_;
    pc::Display* display_;
    pc::KeySource* keys_;
    double clock_ = 0;  // headless
    double start_;      // real time, in seconds of the steady clock
    double last_take_ = -1;
    bool dirty_ = true;
};

}  // namespace frontend
