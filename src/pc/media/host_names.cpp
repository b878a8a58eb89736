/*
 * Maps DOS names to host directory entries and opens host directories by DOS path. A lookup tries
 * the upper-case spelling first and falls back to the per-directory memo, which is filled by
 * listing the directory once and refreshed by each complete list(). Names that DOS has given up
 * (vacated_) and files whose removal is postponed (kept_) are filtered out of both listings and
 * lookups. Callers must report renames and removals through forget_dir, forget_spelling, vacate
 * and keep_deleted, or the remembered spellings go stale.
 */
#include "pc/media/host_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pc/media/dos_name.h"

namespace pc::media {

namespace err = pc::dos_error;

bool visible(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

std::optional<std::string> dos_name_of(std::string_view host) {
    auto canon = canonical_name(host);
    if (!canon || is_device_name(*canon)) return std::nullopt;
    return canon;
}

// Joins the first `count` components, so {"A", "B", "C"} with 2 gives "A\B". A count of 0 gives
// the empty key, which stands for the root.
std::string dir_key(const Path& dir, std::size_t count) {
    std::string k;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) k += '\\';
        k += dir[i];
    }
    return k;
}
std::string dir_key(const Path& dir) {
    return dir_key(dir, dir.size());
}

std::string child_key(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + '\\' + name;
}

std::string host_path(const Path& p) {
    std::string s;
    for (const auto& c : p) {
        if (!s.empty()) s += '/';
        s += c;
    }
    return s;
}

Path parent(const Path& p) {
    return Path(p.begin(), p.end() - (p.empty() ? 0 : 1));
}

// Opens the root once and reuses the descriptor. On failure the result is negative and errno comes
// from the last open, which open_dir relies on to tell a missing root from other errors.
int HostRoot::get(bool create) {
    if (fd.ok()) return fd.get();
    int f = sys<::open>(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f < 0 && errno == ENOENT && create) {
        // mkdir -p of the path the user gave for this medium
        for (std::size_t i = 1; i <= path.size(); ++i) {
            // For "a/b" this makes "a" and then "a/b". Results are ignored because the leading
            // directories usually exist already; the open that follows decides. Starting at 1
            // skips a leading '/'.
            if (i == path.size() || path[i] == '/') sys<::mkdir>(path.substr(0, i).c_str(), 0777);
        }
        f = sys<::open>(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (f >= 0) fd = Fd(f);
    return f;
}

// Returns false when the directory could not be read completely; the memo then keeps its earlier
// content, since it is replaced after the whole listing has succeeded.
bool HostNames::list(int dirfd, const std::string& key, std::map<std::string, Found>& out) {
    out.clear();
    if (dirfd < 0) return true;  // a medium whose directory is not made yet: empty
    std::unordered_set<std::string> otherwise;
    bool unreadable = false;
    bool ok = read_host_dir(dirfd, [&](std::string_view host, unsigned char) {
        auto canon = dos_name_of(host);
        if (!canon) return;
        Found f;
        f.host = host;
        if (sys<::fstatat>(dirfd, f.host.c_str(), &f.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing, or not to be looked at: an entry that
            // cannot be looked at must not leave its name to another spelling.
            if (errno != ENOENT) unreadable = true;
            return;
        }
        if (!visible(f.st)) return;
        if (*canon != host) {
            // Recorded before the vacated check, so the set also holds names whose other spellings
            // are now hidden from DOS.
            otherwise.insert(*canon);
            if (vacated(key, *canon)) return;
        }
        if (!kept_.empty()) {
            auto k = kept_.find(child_key(key, *canon));
            // Hides just the host entry awaiting removal; an entry with another host spelling is
            // judged by the vacated check above.
            if (k != kept_.end() && k->second.host == host) return;
        }
        auto it = out.find(*canon);
        if (it != out.end()) {
            // Makes the winner independent of the order the host lists in. FOO.TXT beats foo.txt
            // whichever comes first, and without it Foo.txt beats foo.txt because 'F' sorts before
            // 'f'.
            bool keep_old =
                it->second.host == *canon || (f.host != *canon && it->second.host < f.host);
            if (keep_old) return;
        }
        out[*canon] = std::move(f);
    });
    if (!ok || unreadable) return false;
    DirMemo& m = dirs_[key];
    m.folded.clear();
    m.listed = true;
    m.spelled_otherwise = std::move(otherwise);
    for (const auto& [name, f] : out)
        if (f.host != name) m.folded.emplace(name, f.host);
    return true;
}

DirMemo& HostNames::memo(int dirfd, const std::string& key) {
    DirMemo& m = dirs_[key];
    // With no directory open the memo is returned unlisted, so a later call with a real descriptor
    // still does the listing.
    if (m.listed || dirfd < 0) return m;
    m.listed = true;
    std::unordered_map<std::string, std::string> folded;
    read_host_dir(dirfd, [&](std::string_view host, unsigned char type) {
        auto canon = dos_name_of(host);
        if (!canon || *canon == host) return;  // the upper-case spelling is looked up directly
        if (type != DT_REG && type != DT_DIR) {
            // Some file systems do not report a type in the listing; only then is the extra
            // fstatat needed.
            if (type != DT_UNKNOWN) return;
            struct stat st {};
            if (sys<::fstatat>(dirfd, std::string(host).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !visible(st))
                return;
        }
        m.spelled_otherwise.insert(*canon);
        auto [it2, fresh] = folded.emplace(*canon, std::string(host));
        // Keeps the least spelling in byte order, the same choice list() makes, so that both name
        // the same host file.
        if (!fresh && std::string_view(it2->second) > host) it2->second = host;
    });
    m.folded = std::move(folded);
    return m;
}

// Returns 0 with `out` filled, or a DOS error. After an error `out` may hold a partial result and
// must not be used.
std::uint16_t HostNames::lookup(int dirfd, const std::string& key, const std::string& name,
                                Found& out) {
    if (dirfd < 0) return err::FILE_NOT_FOUND;
    if (deleted(child_key(key, name))) return err::FILE_NOT_FOUND;
    out.host = name;
    if (sys<::fstatat>(dirfd, name.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (visible(out.st)) return 0;
    } else if (errno != ENOENT) {
        // The upper-case entry may be there: another spelling must not stand in for it.
        return err::ACCESS_DENIED;
    }
    // The upper-case entry is tried before this check, so a new file made under a vacated name is
    // found while older spellings stay hidden.
    if (vacated(key, name)) return err::FILE_NOT_FOUND;
    DirMemo& m = memo(dirfd, key);
    auto it = m.folded.find(name);
    if (it == m.folded.end()) return err::FILE_NOT_FOUND;
    out.host = it->second;
    if (sys<::fstatat>(dirfd, out.host.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (visible(out.st)) return 0;
    } else if (errno != ENOENT) {
        return err::ACCESS_DENIED;  // there, for all we know: not to be made anew
    }
    // Dropping the stale spelling lets known_absent answer for this name from now on without
    // another look at the host.
    m.folded.erase(it);  // gone from the host since
    return err::FILE_NOT_FOUND;
}

// Matches the key itself and whatever lies below it. The test for '\' after the prefix keeps "AB"
// when "A" is forgotten, while "A\B" goes.
void HostNames::forget_dir(const std::string& key) {
    auto below = [&](const auto& kv) {
        return kv.first == key || (kv.first.size() > key.size() && kv.first.starts_with(key) &&
                                   kv.first[key.size()] == '\\');
    };
    std::erase_if(dirs_, below);
    std::erase_if(regular, below);
    std::erase_if(vacated_, below);
}

bool HostNames::spelled_otherwise(int dirfd, const std::string& key, const std::string& name) {
    return memo(dirfd, key).spelled_otherwise.contains(name);
}

void HostNames::vacate(const std::string& key, const std::string& name) {
    vacated_[key].insert(name);
}

bool HostNames::vacated(const std::string& key, const std::string& name) const {
    if (vacated_.empty()) return false;
    auto it = vacated_.find(key);
    return it != vacated_.end() && it->second.contains(name);
}

void HostNames::keep_deleted(const Path& path, const std::string& host) {
    kept_[dir_key(path)] = KeptDeletion{parent(path), host};
}

std::optional<KeptDeletion> HostNames::take_deleted(const std::string& file_key) {
    auto it = kept_.find(file_key);
    if (it == kept_.end()) return std::nullopt;
    KeptDeletion k = std::move(it->second);
    kept_.erase(it);
    return k;
}

void HostNames::unlink_kept(const KeptDeletion& k) {
    Fd dir;
    // open_dir can succeed with a closed descriptor when the root is missing, so ok() is checked
    // as well.
    if (open_dir(k.dir, dir, false) == 0 && dir.ok()) sys<::unlinkat>(dir.get(), k.host.c_str(), 0);
}

void HostNames::finish_deletion(const std::string& file_key) {
    if (auto k = take_deleted(file_key)) unlink_kept(*k);
}

void HostNames::finish_deletions() {
    // The map is emptied first because unlink_kept goes through open_dir and lookup, which consult
    // kept_. The explicit clear is needed since a moved-from map has no guaranteed content.
    auto kept = std::move(kept_);
    kept_.clear();
    for (const auto& [key, k] : kept) unlink_kept(k);
}

void HostNames::forget_spelling(const std::string& dir, const std::string& name, const Found& f) {
    if (f.host == name) return;
    auto it = dirs_.find(dir);
    if (it != dirs_.end()) it->second.folded.erase(name);
}

// Answers from memory alone, using find so that asking does not create a memo. Without upper_path
// a miss could merely mean that a parent directory is spelled otherwise.
bool HostNames::miss_is_final(const std::string& key, const std::string& name) {
    auto it = dirs_.find(key);
    return it != dirs_.end() && it->second.listed && it->second.upper_path &&
           !it->second.folded.contains(name);
}

bool HostNames::known_absent(const std::string& key, const std::string& name) {
    auto it = dirs_.find(key);
    return it != dirs_.end() && it->second.listed && !it->second.folded.contains(name);
}

std::uint16_t HostNames::open_dir(const Path& dir, Fd& out, bool create) {
    int rfd = root_.get(create);
    if (rfd < 0) {
        // Only the root itself may read as empty; a path below a missing root is an error.
        if (!create && errno == ENOENT && dir.empty()) {
            out.reset();
            return 0;
        }
        return err::PATH_NOT_FOUND;
    }
    if (dir.empty()) {
        out = Fd::borrow(rfd);
        return 0;
    }
    // the upper-case spelling all the way down, in one call
    int fd = open_beneath(rfd, host_path(dir), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        out = Fd(fd);
        // Set on this route alone: the component walk below may have passed through another
        // spelling, and then an upper-case miss proves nothing.
        dirs_[dir_key(dir)].upper_path = true;
        return 0;
    }
    Fd cur = Fd::borrow(rfd);
    for (std::size_t i = 0; i < dir.size(); ++i) {
        // With GAMES/doom on the host, {"GAMES", "DOOM"} opens GAMES directly, misses DOOM, and
        // lookup under the key "GAMES" supplies "doom" for the second open.
        Fd next(open_below(cur.get(), dir[i], O_RDONLY | O_DIRECTORY));
        if (!next.ok()) {
            Found f;
            // If lookup gives back the spelling that has just failed to open, a second try would
            // gain nothing.
            if (lookup(cur.get(), dir_key(dir, i), dir[i], f) != 0 || !f.is_dir() ||
                f.host == dir[i])
                return err::PATH_NOT_FOUND;
            next = Fd(open_below(cur.get(), f.host, O_RDONLY | O_DIRECTORY));
            if (!next.ok()) return err::PATH_NOT_FOUND;
        }
        cur = std::move(next);
    }
    out = std::move(cur);
    return 0;
}

}  // namespace pc::media
