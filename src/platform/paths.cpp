/*
 * Translates between program paths (Windows-1252 text with drive letters) and host paths (UTF-8).
 * Drive roots come from the KORVEL_DRIVE_<X> variables, which are read again on every call, so
 * nothing is cached and a changed environment takes effect at once. MapPath first normalizes the
 * name by text alone and tries the exact spelling on disk. Only when that fails does it walk the
 * path one component at a time, scanning directories while ignoring case. ToWindowsPath goes the
 * other way, using the drive whose root is the longest prefix of the path. The name-part helpers
 * never touch the disk.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/codepage.h"

namespace korvel::platform {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The override of one drive, without trailing slashes ("" when none or when it is "/").
std::string OverrideRoot(char letter) {
    std::string name = "KORVEL_DRIVE_";
    name += UpperLetter(letter);
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') return {};
    std::string root = v;
    // Only trailing slashes are stripped, and a lone "/" is kept. So "///" becomes "/", which is
    // then reported as no override, the same as an unset variable.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root == "/" ? std::string() : root;
}

bool Exists(const std::string& host) {
    struct stat st;
    // lstat does not follow a final symlink, so a dangling link still counts as existing and is
    // not replaced by a case-insensitive match.
    return ::lstat(host.c_str(), &st) == 0;
}

std::string CurrentDirectory() {
    std::string buf(256, '\0');
    // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles (256, 512,
    // 1024, ...) until the path fits. Any other failure falls back to "/".
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    // Cuts the string at the terminating NUL so it holds only the path.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
    // An empty dir stands for the current directory, so the joined name stays relative.
    if (dir.empty()) return std::string(name);
    std::string r = dir;
    if (r.back() != '/') r += '/';
    r += name;
    return r;
}

// The directory entry of `dir` that equals `ansi_name` ignoring case, or "" when none.
// Several candidates (possible on a case-sensitive file system) resolve to the first in
// byte order so the answer never depends on directory order.
std::string FindNoCase(const std::string& dir, std::string_view ansi_name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view host_name = e->d_name;
        if (host_name == "." || host_name == "..") continue;
        std::string ansi = Utf8ToCp1252(host_name);
        // A name with characters outside the page cannot be what the program meant: its
        // '?' stand-ins would otherwise match a literal '?'.
        if (Cp1252ToUtf8(ansi) != host_name) continue;
        if (!AnsiEqualNoCase(ansi, ansi_name)) continue;
        // Keeps the byte-wise smallest host name: "Data" beats "data" because 'D' sorts before
        // 'd'.
        if (best.empty() || host_name < best) best = host_name;
    }
    ::closedir(d);
    return best;
}

}  // namespace

std::string DriveRoot(char letter) {
    std::string root = OverrideRoot(letter);
    return root.empty() ? std::string("/") : root;
}

// A relative path is joined to the current directory but not normalized, so "." becomes "<cwd>/.".
// The prefix test below still works because it compares only the start of the path.
char DriveOfHostPath(std::string_view host_path) {
    std::string abs;
    if (host_path.empty() || host_path.front() != '/') {
        abs = JoinHost(CurrentDirectory(), host_path);
    } else {
        abs = std::string(host_path);
    }
    char best = 0;
    size_t best_len = 0;
    char root_drive = 0;
    // The order decides which drive without an override owns "/": the first such letter in this
    // list, normally C.
    static constexpr char kOrder[] = "CDEFGHIJKLMNOPQRSTUVWXYZAB";
    for (char letter : std::string_view(kOrder)) {
        std::string root = OverrideRoot(letter);
        if (root.empty()) {
            if (root_drive == 0) root_drive = letter;
            continue;
        }
        // The root must match whole components. With D at "/media/cd", the path "/media/cdrom"
        // does not lie on D, because the next character is not '/'.
        bool inside = abs.compare(0, root.size(), root) == 0 &&
                      (abs.size() == root.size() || abs[root.size()] == '/');
        // The longest root wins, so nested overrides work: with C=/srv and D=/srv/cd, "/srv/cd/x"
        // lies on D. The strict '>' gives a tie to the letter that comes earlier in kOrder.
        if (inside && root.size() > best_len) {
            best = letter;
            best_len = root.size();
        }
    }
    if (best != 0) return best;
    return root_drive != 0 ? root_drive : 'C';
}

std::string MapPath(std::string_view ansi_path) {
    if (ansi_path.empty()) return {};

    // UNC names are left to the host as they are.
    if (ansi_path.size() >= 2 && IsSeparator(ansi_path[0]) && IsSeparator(ansi_path[1])) {
        std::string r = Cp1252ToUtf8(ansi_path);
        for (char& c : r) {
            if (c == '\\') c = '/';
        }
        return r;
    }

    // Where the path starts: a host directory (absolute) or the current directory ("").
    std::string root;
    bool absolute = false;
    std::string_view rest = ansi_path;
    if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == ':') {
        char letter = UpperLetter(rest[0]);
        rest.remove_prefix(2);
        if (!rest.empty() && IsSeparator(rest[0])) {
            absolute = true;
        } else {
            // For "X:name", the current directory is used only when it lies on drive X. Otherwise
            // the name is taken from X's root: with the current directory on C, "D:FILE" gives
            // DriveRoot('D') + "/FILE".
            absolute = DriveOfHostPath(".") != letter;
        }
        if (absolute) root = DriveRoot(letter);
    } else if (IsSeparator(rest[0])) {
        absolute = true;
        // A leading separator without a drive means the root of the drive that holds the current
        // directory.
        root = DriveRoot(DriveOfHostPath("."));
    }

    // Components, with "." and ".." resolved by name. `parts` keep the program's
    // spelling for case-insensitive matching.
    std::vector<std::string_view> parts;
    // The trailing separator is recorded now, because splitting into components discards
    // separators.
    bool trailing_separator = IsSeparator(rest.empty() ? '\0' : rest.back());
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        std::string_view part = rest.substr(pos, end - pos);
        // end + 1 may step past rest.size(); that simply ends the loop.
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        // ".." removes the previous real component. At an absolute root it is dropped, so "\..\A"
        // gives "A" under the root. In a relative path with nothing left to remove it is kept, so
        // "..\..\X" still climbs two levels.
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }

    auto finish = [&](std::string path) {
        // No separator is added when no components are left, so "C:\" maps to the root alone.
        if (trailing_separator && !parts.empty()) path += '/';
        return path;
    };

    std::string exact = root;
    for (std::string_view p : parts) {
        exact = JoinHost(exact, Cp1252ToUtf8(p));
    }
    // A relative path that reduces to nothing, such as "." or "A\..", means the current directory.
    if (exact.empty()) return ".";
    // Fast path: the path exists as spelled, so no directory has to be read.
    if (Exists(exact)) return finish(exact);

    // Walk down from the root matching each component; stop at the first that is absent.
    std::string resolved = root;
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        std::string host_part = Cp1252ToUtf8(parts[i]);
        std::string candidate = JoinHost(resolved, host_part);
        // The exact spelling is tried before a directory scan, so an exact match always wins over
        // a case-insensitive one.
        if (Exists(candidate)) {
            resolved = std::move(candidate);
            continue;
        }
        std::string found = FindNoCase(resolved, parts[i]);
        if (found.empty()) break;
        resolved = JoinHost(resolved, found);
    }
    // From the first unmatched component on, the program's spelling is kept, so a new file can be
    // created under the directories that did match.
    for (; i < parts.size(); ++i) {
        resolved = JoinHost(resolved, Cp1252ToUtf8(parts[i]));
    }
    return finish(resolved);
}

std::string ToWindowsPath(std::string_view host_path) {
    std::string win;
    // An absolute host path loses its drive's root prefix. With D at /media/cd, "/media/cd/x"
    // becomes "D:/x" and then "D:\x". For a drive on "/" the root is "", so "/home/ann" becomes
    // "C:/home/ann".
    if (!host_path.empty() && host_path.front() == '/') {
        char letter = DriveOfHostPath(host_path);
        std::string root = OverrideRoot(letter);
        std::string_view rest = host_path.substr(root.size());
        win += letter;
        win += ':';
        // The backslash after the colon is added only when the rest is empty or does not already
        // start with '/', as for a drive root itself ("/media/cd" gives "D:\").
        if (rest.empty() || rest.front() != '/') win += '\\';
        win += rest;
    } else {
        win = host_path;
    }
    for (char& c : win) {
        if (c == '/') c = '\\';
    }
    return Utf8ToCp1252(win);
}

std::string_view SplitName(std::string_view path) {
    // ':' counts as a separator too, so "C:NAME" gives "NAME".
    size_t p = path.find_last_of("\\/:");
    return p == std::string_view::npos ? path : path.substr(p + 1);
}

std::string_view FileNamePart(std::string_view path) {
    size_t p = path.find_last_of("\\/");
    // ':' is consulted only when there is no slash at all: "C:DIR\F" gives "F", and "C:F" also
    // gives "F".
    if (p == std::string_view::npos) p = path.rfind(':');
    return p == std::string_view::npos ? path : path.substr(p + 1);
}

std::string_view DirectoryPart(std::string_view path) {
    size_t p = path.rfind('\\');
    // Only '\' separates here: "A/B" has no directory part, and "C:A/B" gives "C:".
    if (p == std::string_view::npos) p = path.rfind(':');
    return p == std::string_view::npos ? std::string_view() : path.substr(0, p + 1);
}

std::string_view ExtensionPart(std::string_view path) {
    size_t p = path.rfind('.');
    // The whole path is searched for the dot, so "DIR.X\FILE" gives ".X\FILE".
    return p == std::string_view::npos ? std::string_view() : path.substr(p);
}

}  // namespace korvel::platform
