/*
 * Reads, queries and edits INI-style profile files while keeping their bytes intact. Parse splits
 * the text into lines that each keep their own line end, and it remembers the byte-order mark and
 * the first line end seen. Serialize joins everything back, so an unedited document reproduces its
 * file byte for byte. Every query and edit classifies the lines afresh, and a section name that
 * appears several times is handled as several parts found by SectionParts. The file-level
 * functions load the whole file, change the document in memory, and write it back only when the
 * edit reports a change.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/file_error.h"

namespace korvel::platform {

namespace {

// The UTF-8 byte-order mark, kept apart from the lines so that the first header is still
// recognised as a section.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    // A line of only blanks trims to empty.
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

enum class LineKind { kOther, kSection, kKey };

// What a line is; `name` receives the section or key name, `value` the raw value.
LineKind Classify(std::string_view text, std::string_view* name = nullptr,
                  std::string_view* value = nullptr) {
    std::string_view t = Trim(text);
    // Blank lines and lines starting with ';' are neither sections nor keys; edits leave them in
    // place.
    if (t.empty() || t.front() == ';') return LineKind::kOther;
    if (t.front() == '[') {
        size_t close = t.find(']');
        // A header without ']' takes the rest of the line as its name, so "[Main" names "Main".
        // Any text after ']' is ignored.
        if (name) *name = Trim(t.substr(1, close == std::string_view::npos ? t.npos : close - 1));
        return LineKind::kSection;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return LineKind::kOther;
    // The split is at the first '=', so a value may itself contain '=': "a = b=c" gives key "a"
    // and value "b=c".
    std::string_view k = Trim(t.substr(0, eq));
    if (k.empty()) return LineKind::kOther;
    if (name) *name = k;
    if (value) *value = Trim(t.substr(eq + 1));
    return LineKind::kKey;
}

std::string_view Unquote(std::string_view v) {
    // Only one pair of matching quotes is stripped: "\"x\"" gives x, while "\"x'" stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

bool ContainsNoCase(const std::vector<std::string>& names, std::string_view n) {
    for (const std::string& s : names) {
        if (AnsiEqualNoCase(s, n)) return true;
    }
    return false;
}

// Profiles are a few kilobytes; a larger file is not one, and must not be pulled into
// memory whole.
constexpr off_t kMaxProfileBytes = off_t{16} << 20;

// Reads a profile file. Only a regular file is read, and only up to its size when opened:
// a name that leads to a device, a pipe or a directory (/dev/zero, a FIFO nobody writes)
// counts as unreadable instead of blocking or growing without end.
uint32_t ReadWholeFile(const std::string& path, std::string& out, bool& missing) {
    missing = false;
    // The output is emptied first, so every error path leaves no partial content behind.
    out.clear();
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A file that does not exist is not an error. The document is simply empty, so reads
        // return their defaults and a write creates the file.
        missing = errno == ENOENT;
        return missing ? kFileOk : FileErrorFromErrno(errno);
    }
    struct stat st {};
    // Anything other than a regular file, or a file larger than 16 MiB, is refused before any byte
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxProfileBytes) {
        ::close(fd);
        return kFileAccessDenied;
    }
    // The buffer is sized once, from the size at open; a file that grows afterwards is read only
    // up to that size.
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            out.clear();
            return FileErrorFromErrno(err);
        }
        if (n == 0) break;  // shrunk while we read: keep what there was
        got += static_cast<size_t>(n);
    }
    // Trims the buffer to what was actually read, in case the file shrank.
    out.resize(got);
    ::close(fd);
    return kFileOk;
}

template <typename Change>
uint32_t ChangeFile(const std::string& path, Change change) {
    ProfileDocument doc;
    if (uint32_t e = LoadProfile(path, doc); e != kFileOk) return e;
    // A load error aborts the change without writing. An edit that changes nothing also skips the
    // write, so the file is left untouched.
    if (!change(doc)) return kFileOk;
    return SaveProfile(path, doc);
}

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string_view bytes) {
    ProfileDocument doc;
    if (bytes.substr(0, kBom.size()) == kBom) {
        doc.bom_ = std::string(kBom);
        bytes.remove_prefix(kBom.size());
    }
    // One record per line, made room for at once: a large file must not move its lines
    // again and again while the list grows.
    size_t ends = 0;
    // '\r' and '\n' are counted separately, so each CRLF counts twice; the count is therefore an
    // upper bound on the number of lines.
    for (char c : bytes)
        ends += c == '\n' || c == '\r';
    doc.lines_.reserve(ends + 1);
    bool newline_seen = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t e = bytes.find_first_of("\r\n", pos);
        Line line;
        if (e == std::string_view::npos) {
            // The last line, when it has no line end, keeps an empty end, and Serialize writes
            // none for it.
            line.text = bytes.substr(pos);
            pos = bytes.size();
        } else {
            line.text = bytes.substr(pos, e - pos);
            // CRLF is a single line end, while a lone '\r' or '\n' is one on its own. Mixed
            // endings therefore survive a round trip unchanged.
            bool crlf = bytes[e] == '\r' && e + 1 < bytes.size() && bytes[e + 1] == '\n';
            line.end = crlf ? std::string("\r\n") : std::string(1, bytes[e]);
            pos = e + line.end.size();
            if (!newline_seen) {
                // The first line end in the file becomes the one used for lines that are added
                // later.
                doc.newline_ = line.end;
                newline_seen = true;
            }
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string ProfileDocument::Serialize() const {
    std::string out = bom_;
    for (const Line& l : lines_) {
        out += l.text;
        out += l.end;
    }
    return out;
}

// Returns one past the part's last line: either the next header or the end of the file.
size_t ProfileDocument::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && Classify(lines_[i].text) != LineKind::kSection) {
        ++i;
    }
    return i;
}

std::vector<std::pair<size_t, size_t>> ProfileDocument::SectionParts(
    std::string_view section) const {
    std::vector<std::pair<size_t, size_t>> parts;
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (Classify(lines_[i].text, &name) != LineKind::kSection) continue;
        if (!AnsiEqualNoCase(name, section)) continue;
        size_t end = SectionEnd(i);
        parts.emplace_back(i, end);
        // The loop's ++i then lands on end, which is the next header, so that header gets checked
        // too.
        i = end - 1;
    }
    return parts;
}

std::optional<std::string> ProfileDocument::Get(std::string_view section,
                                                std::string_view key) const {
    // Parts are searched in file order, and the first matching key wins even if a later part
    // repeats it.
    for (auto [begin, end] : SectionParts(section)) {
        for (size_t i = begin + 1; i < end; ++i) {
            std::string_view name, value;
            if (Classify(lines_[i].text, &name, &value) == LineKind::kKey &&
                AnsiEqualNoCase(name, key)) {
                return std::string(Unquote(value));
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> ProfileDocument::Sections() const {
    std::vector<std::string> names;
    for (const Line& l : lines_) {
        std::string_view name;
        // Names are deduplicated ignoring case; the spelling seen first is kept.
        if (Classify(l.text, &name) == LineKind::kSection && !ContainsNoCase(names, name)) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::vector<std::string> ProfileDocument::Keys(std::string_view section) const {
    std::vector<std::string> names;
    for (auto [begin, end] : SectionParts(section)) {
        for (size_t i = begin + 1; i < end; ++i) {
            std::string_view name;
            if (Classify(lines_[i].text, &name) == LineKind::kKey && !ContainsNoCase(names, name)) {
                names.emplace_back(name);
            }
        }
    }
    return names;
}

bool ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    auto parts = SectionParts(section);
    // A missing section is appended at the end of the file, holding only the new key.
    if (parts.empty()) {
        // A last line without a line end gets one before the new section.
        if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = newline_;
        std::string header(1, '[');
        header.append(section);
        header.push_back(']');
        lines_.push_back(Line{std::move(header), newline_});
        lines_.push_back(Line{std::string(key) + "=" + std::string(value), newline_});
        return true;
    }
    for (auto [begin, end] : parts) {
        for (size_t i = begin + 1; i < end; ++i) {
            std::string_view name;
            if (Classify(lines_[i].text, &name) != LineKind::kKey || !AnsiEqualNoCase(name, key)) {
                continue;
            }
            // Keep everything up to the '=' as the file spells it; only the value changes.
            std::string& text = lines_[i].text;
            // find cannot miss here, because Classify reports a key only for text that contains
            // '='. For example, "Name = old" set to "new" becomes "Name =new".
            std::string updated = text.substr(0, text.find('=') + 1) + std::string(value);
            // Identical text reports no change, so the caller does not write the file.
            if (updated == text) return false;
            text = std::move(updated);
            return true;
        }
    }
    // New key: after the last key of the first part, or right after its header, so blank
    // lines and comments that lead into the next section stay in front of it.
    auto [begin, end] = parts.front();
    size_t after = begin;
    for (size_t i = begin + 1; i < end; ++i) {
        // When the part has no keys, after stays on the header, and the new key goes directly
        // below it.
        if (Classify(lines_[i].text) == LineKind::kKey) after = i;
    }
    // The new line takes over the previous line's end, so a file that ends without a
    // line end still does.
    Line added{std::string(key) + "=" + std::string(value), lines_[after].end};
    // Example: if after is the last line and has no end, the added line takes the empty end, and
    // line after gets newline_.
    if (lines_[after].end.empty()) lines_[after].end = newline_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1), std::move(added));
    return true;
}

bool ProfileDocument::DeleteKey(std::string_view section, std::string_view key) {
    auto parts = SectionParts(section);
    bool changed = false;
    // Back to front, so earlier indexes stay valid.
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
        // i runs down from end - 1 to begin + 1. Every copy of the key is removed, in every part
        // of the section.
        for (size_t i = p->second; i-- > p->first + 1;) {
            std::string_view name;
            if (Classify(lines_[i].text, &name) == LineKind::kKey && AnsiEqualNoCase(name, key)) {
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
        }
    }
    return changed;
}

bool ProfileDocument::DeleteSection(std::string_view section) {
    auto parts = SectionParts(section);
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
        // Each part's header and body go together, including the comments inside it, back to front
        // so that earlier ranges stay valid.
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(p->first),
                     lines_.begin() + static_cast<std::ptrdiff_t>(p->second));
    }
    return !parts.empty();
}

uint32_t LoadProfile(const std::string& path, ProfileDocument& out) {
    std::string bytes;
    bool missing = false;
    uint32_t e = ReadWholeFile(path, bytes, missing);
    if (e != kFileOk) return e;
    // The assignment replaces the whole of out, so nothing from a previous document survives.
    out = ProfileDocument::Parse(bytes);
    return kFileOk;
}

uint32_t SaveProfile(const std::string& path, const ProfileDocument& doc) {
    return FileErrorFromErrno(ReplaceFileContents(path, doc.Serialize()));
}

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view default_value) {
    ProfileDocument doc;
    // Any load failure, such as a device or an oversized file, yields the default, exactly as a
    // missing key does.
    if (LoadProfile(path, doc) != kFileOk) return std::string(default_value);
    std::optional<std::string> v = doc.Get(section, key);
    return v ? *v : std::string(default_value);
}

std::vector<std::string> ReadProfileSectionNames(const std::string& path) {
    ProfileDocument doc;
    if (LoadProfile(path, doc) != kFileOk) return {};
    return doc.Sections();
}

std::vector<std::string> ReadProfileKeyNames(const std::string& path, std::string_view section) {
    ProfileDocument doc;
    if (LoadProfile(path, doc) != kFileOk) return {};
    return doc.Keys(section);
}

uint32_t WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value) {
    return ChangeFile(path, [&](ProfileDocument& d) { return d.Set(section, key, value); });
}

uint32_t DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key) {
    return ChangeFile(path, [&](ProfileDocument& d) { return d.DeleteKey(section, key); });
}

uint32_t DeleteProfileSection(const std::string& path, std::string_view section) {
    return ChangeFile(path, [&](ProfileDocument& d) { return d.DeleteSection(section); });
}

std::string GetPrivateProfileString(std::optional<std::string_view> section,
                                    std::optional<std::string_view> key,
                                    std::string_view default_value, const std::string& path) {
    if (section && key) return ReadProfileString(path, *section, *key, default_value);
    std::vector<std::string> names =
        section ? ReadProfileKeyNames(path, *section) : ReadProfileSectionNames(path);
    std::string out;
    for (const std::string& n : names) {
        out += n;
        out += '\0';
    }
    return out;
}

uint32_t WritePrivateProfileString(std::optional<std::string_view> section,
                                   std::optional<std::string_view> key,
                                   std::optional<std::string_view> value, const std::string& path) {
    if (!section) return kFileOk;  // nothing is cached, so a flush has nothing to do
    // A missing key deletes the whole section; a missing value deletes just the key.
    if (!key) return DeleteProfileSection(path, *section);
    if (!value) return DeleteProfileKey(path, *section, *key);
    return WriteProfileString(path, *section, *key, *value);
}

}  // namespace korvel::platform
