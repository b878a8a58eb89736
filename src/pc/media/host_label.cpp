/*
 * Keeps a volume label as a small regular file directly under a root descriptor. Reading trims,
 * cuts and upper-cases the content, writing replaces it whole, and removal unlinks the file.
 */
#include "pc/media/host_label.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/media/dos_name.h"
#include "pc/media/host_sys.h"

namespace pc::media {

std::optional<std::string> read_host_label(int root_fd) {
    if (root_fd < 0) return std::nullopt;
    // Without O_NONBLOCK, opening a fifo of this name would wait for a writer; the fstat check
    // below then turns it away.
    Fd fd(open_below(root_fd, LABEL_FILE, O_RDONLY | O_NONBLOCK));
    if (!fd.ok()) return std::nullopt;
    struct stat st {};
    if (sys<::fstat>(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char buf[64];
    ssize_t n = sys<::read>(fd.get(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    std::string s(buf, static_cast<std::size_t>(n));
    // a hand-made file may end in a line end
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    // The cut can expose a blank, hence the second trim: "ABCDEFGHIJ KL" becomes "ABCDEFGHIJ " and
    // then "ABCDEFGHIJ".
    if (s.size() > 11) s.resize(11);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.empty()) return std::nullopt;
    return to_upper(s);
}

bool write_host_label(int root_fd, const std::string& stored) {
    std::string text = stored;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    Fd fd(open_below(root_fd, LABEL_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666));
    if (!fd.ok()) return false;
    struct stat st {};
    if (sys<::fstat>(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // An empty label writes zero bytes and succeeds; read_host_label reports that empty file as no
    // label.
    return sys<::write>(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool remove_host_label(int root_fd) {
    return sys<::unlinkat>(root_fd, LABEL_FILE, 0) == 0;
}

}  // namespace pc::media
