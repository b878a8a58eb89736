// Buffered streams over handles. Text streams sit on text handles, so the
// line-end translation and the Ctrl-Z end are done once, below the buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pc/crt/crt.h"
#include "pc/crt/internal.h"

namespace crt {

using detail::NO_BYTE;
using detail::state;

struct Stream {
    static constexpr std::size_t BUFFER_SIZE = 512;

    int handle = -1;
    bool can_read = false;
    bool can_write = false;
    bool error = false;
    bool eof = false;
    enum class Direction { none, reading, writing } direction = Direction::none;
    int pushback = NO_BYTE;  // the character a scan gave back
    std::size_t pos = 0;     // reading: next byte of buffer[pos, len)
    std::size_t len = 0;
    std::size_t pending = 0;  // writing: buffer[0, pending) not yet written
    char buffer[BUFFER_SIZE];
};

namespace {

bool known(const Stream* s) {
    return s && std::find(state.streams.begin(), state.streams.end(), s) != state.streams.end();
}

// Hands the buffered output to the handle. Bytes that did not fit are lost,
// as in C; the error indicator tells.
bool flush_output(Stream* s) {
    if (s->pending == 0) return true;
    int n = write(s->handle, s->buffer, static_cast<unsigned>(s->pending));
    bool whole = n == static_cast<int>(s->pending);
    s->pending = 0;
    if (whole) return true;
    if (n >= 0) error_number = E_NOSPC;  // a short count: the medium is full
    s->error = true;
    return false;
}

// Update streams: input read ahead is given back before writing starts.
// Exact for binary streams; a text stream counts translated bytes, which
// is why C wants a positioning call between reading and writing.
bool start_writing(Stream* s) {
    if (!s->can_write) {
        error_number = E_BADF;
        s->error = true;
        return false;
    }
    if (s->direction == Stream::Direction::reading) {
        long unread = static_cast<long>(s->len - s->pos) + (s->pushback != NO_BYTE ? 1 : 0);
        if (unread > 0 && lseek(s->handle, -unread, FROM_CURRENT) < 0) {
            s->error = true;
            return false;
        }
        s->pos = s->len = 0;
        s->pushback = NO_BYTE;
    }
    s->direction = Stream::Direction::writing;
    return true;
}

bool start_reading(Stream* s) {
    if (!s->can_read) {
        error_number = E_BADF;
        s->error = true;
        return false;
    }
    if (s->direction == Stream::Direction::writing && !flush_output(s)) return false;
    s->direction = Stream::Direction::reading;
    return true;
}

bool put_bytes(Stream* s, const char* data, std::size_t count) {
    if (!start_writing(s)) return false;
    while (count > 0) {
        std::size_t room = Stream::BUFFER_SIZE - s->pending;
        std::size_t take = std::min(room, count);
        std::memcpy(s->buffer + s->pending, data, take);
        s->pending += take;
        data += take;
        count -= take;
        if (s->pending == Stream::BUFFER_SIZE && !flush_output(s)) return false;
    }
    return true;
}

}  // namespace

Stream* fopen(const char* path, const char* mode) {
    if (!path || !mode) {
        error_number = E_INVAL;
        return nullptr;
    }
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = OPEN_READ;
            break;
        case 'w':
            flags = OPEN_WRITE | OPEN_CREATE | OPEN_TRUNC;
            break;
        case 'a':
            flags = OPEN_WRITE | OPEN_CREATE | OPEN_APPEND;
            break;
        default:
            error_number = E_INVAL;
            return nullptr;
    }
    bool update = false, binary = false;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == '+')
            update = true;
        else if (*m == 'b')
            binary = true;
        else if (*m != 't') {
            error_number = E_INVAL;
            return nullptr;
        }
    }
    // Appending to a text file reads its last byte, to drop a final Ctrl-Z.
    bool text_append = mode[0] == 'a' && !binary;
    if (update || text_append) flags = (flags & ~3) | OPEN_RDWR;
    flags |= binary ? OPEN_BINARY : OPEN_TEXT;

    int handle = open(path, flags);
    if (handle < 0) return nullptr;
    if (text_append) detail::drop_trailing_ctrl_z(handle);
    auto* s = new Stream;
    s->handle = handle;
    s->can_read = mode[0] == 'r' || update;
    s->can_write = mode[0] != 'r' || update;
    state.streams.push_back(s);
    return s;
}

int fclose(Stream* s) {
    if (!known(s)) {
        error_number = E_BADF;
        return END_OF_FILE;
    }
    bool ok = s->direction != Stream::Direction::writing || flush_output(s);
    if (close(s->handle) != 0) ok = false;
    state.streams.erase(std::find(state.streams.begin(), state.streams.end(), s));
    delete s;
    return ok ? 0 : END_OF_FILE;
}

int fgetc(Stream* s) {
    if (!s) return END_OF_FILE;
    if (s->pushback != NO_BYTE) {
        int c = s->pushback;
        s->pushback = NO_BYTE;
        return c;
    }
    if (s->pos < s->len) return static_cast<unsigned char>(s->buffer[s->pos++]);
    if (s->eof || !start_reading(s)) return END_OF_FILE;
    int n = read(s->handle, s->buffer, Stream::BUFFER_SIZE);
    if (n < 0) {
        s->error = true;
        return END_OF_FILE;
    }
    if (n == 0) {
        s->eof = true;
        return END_OF_FILE;
    }
    s->pos = 1;
    s->len = static_cast<std::size_t>(n);
    return static_cast<unsigned char>(s->buffer[0]);
}

char* fgets(char* buffer, int n, Stream* s) {
    if (!buffer || n <= 0 || !s) return nullptr;
    bool had_error = s->error;
    int k = 0;
    while (k < n - 1) {
        int c = fgetc(s);
        if (c == END_OF_FILE) break;
        buffer[k++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[k] = '\0';
    // A read error loses the line, as C has it; the end of the file only
    // when nothing was read.
    if (s->error && !had_error) return nullptr;
    if (k == 0 && n > 1) return nullptr;
    return buffer;
}

int fputc(int c, Stream* s) {
    if (!s) return END_OF_FILE;
    char ch = static_cast<char>(c);
    if (!put_bytes(s, &ch, 1)) return END_OF_FILE;
    return static_cast<unsigned char>(ch);
}

int fputs(const char* text, Stream* s) {
    if (!s || !text) return END_OF_FILE;
    return put_bytes(s, text, std::strlen(text)) ? 0 : END_OF_FILE;
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, Stream* s) {
    if (!s || !data || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) {
        error_number = E_INVAL;
        s->error = true;
        return 0;
    }
    return put_bytes(s, static_cast<const char*>(data), size * count) ? count : 0;
}

int fileno(Stream* s) {
    if (!known(s)) {
        error_number = E_BADF;
        return -1;
    }
    return s->handle;
}

int fflush(Stream* s) {
    if (!s) {  // every stream, as C's fflush(NULL)
        int result = 0;
        for (Stream* each : state.streams)
            if (each->direction == Stream::Direction::writing && !flush_output(each))
                result = END_OF_FILE;
        return result;
    }
    if (!known(s)) {
        error_number = E_BADF;
        return END_OF_FILE;
    }
    if (s->direction == Stream::Direction::writing && !flush_output(s)) return END_OF_FILE;
    return 0;
}

int ferror(Stream* s) {
    return s && s->error ? 1 : 0;
}
int feof(Stream* s) {
    return s && s->eof ? 1 : 0;
}

void clearerr(Stream* s) {
    if (!s) return;
    s->error = false;
    s->eof = false;
}

int vfprintf(Stream* s, std::string_view format, FormatArgs args) {
    if (!s) return -1;
    std::string text = vformat(format, args);
    if (!put_bytes(s, text.data(), text.size())) return -1;
    return static_cast<int>(text.size());
}

namespace {

class StreamSource final : public detail::ScanSource {
  public:
    explicit StreamSource(Stream* s) : s_(s) {}
    int get() override { return fgetc(s_); }
    void unget(int c) override { s_->pushback = c; }

  private:
    Stream* s_;
};

}  // namespace

int vfscanf(Stream* s, std::string_view format, ScanArgs args) {
    if (!s) return END_OF_FILE;
    StreamSource in(s);
    return detail::scan(in, format, args);
}

void detail::close_all_streams() {
    while (!state.streams.empty()) fclose(state.streams.back());
}

}  // namespace crt
