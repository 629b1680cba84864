// libkrvinet2 on libcurl. One easy handle per connection carries every transfer on it, so
// an FTP control connection is logged in once and reused; a share object keeps the
// cookies (and DNS answers) across connections for the life of the root.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "inetlib/ftplist.h"
#include "inetlib/krvinet2.h"

namespace {

using korvel::inet::FtpDirectoryList;
using korvel::inet::FtpEntry;

// Used both at start and whenever INET_SetTimeout receives zero or a negative value.
constexpr long kDefaultTimeoutMs = 60000;
// Windows codes for local file failures.
constexpr int32_t kWinFileNotFound = 2;
constexpr int32_t kWinPathNotFound = 3;
constexpr int32_t kWinAccessDenied = 5;
constexpr int32_t kWinNoMoreFiles = 18;
constexpr int32_t kWinGenFailure = 31;
constexpr int32_t kWinFileExists = 80;
constexpr int32_t kWinDiskFull = 112;
// Reported when a call comes before INET_OPEN or is made on a connection of the wrong service;
// 12019 below is reported when an HTTP request is sent or read out of order.
constexpr int32_t kIncorrectHandleType = 12018;
constexpr int32_t kIncorrectHandleState = 12019;

// The single file that can be open: an FTP download held for reading, an FTP upload collected
// until close, or an HTTP request whose answer is read after sending.
enum class FileKind { kNone, kFtpRead, kFtpWrite, kHttpRequest };

// All library state lives in this one process-wide object, so there is at most one root, one
// connection, one open file and one listing at any time.
struct Library {
    bool root = false;
    std::string agent;
    std::string proxy;  // empty: direct
    long timeout_ms = kDefaultTimeoutMs;
    CURLSH* share = nullptr;
    std::string cookie_jar;

    bool connected = false;
    // Holds the KRVINET_ service the connection was made for; Prepare and most entry points branch
    // on it.
    int service = 0;
    std::string scheme, host_port, user, password;
    std::string cwd = "/";  // the FTP current directory, absolute
    // Created in INET_CONNECT and freed in INET_DISCONNECT; every transfer on the connection
    // reuses it.
    CURL* easy = nullptr;

    FileKind file = FileKind::kNone;
    int file_fd = -1;  // memory file holding the remote file's bytes
    off_t file_pos = 0;
    std::string file_url;
    // Set only after an HTTP send succeeds; INET_ReadFile refuses the request until then.
    bool request_sent = false;

    bool listing_exists = false;
    FtpDirectoryList listing;

    // 0 means no error. INET_GetError returns it and clears it, while the other entry points
    // overwrite it only when they fail.
    int32_t last_error = 0;
    std::string last_text;
    std::string response;  // the last response line the server sent
    int saved_errno = 0;   // a local write failure inside a transfer

    // OnProgress reads it during every transfer, and it stays set until INET_SetAbort(0), so each
    // later transfer is cancelled too.
    std::atomic<int> abort{0};
    KrvInetMessageBox box = nullptr;
};

// A function-local static, built on the first call and shared by every entry point.
Library& L() {
    static Library lib;
    return lib;
}

// --- errors ---

void SetError(int32_t code) {
    // Codes above 12000 get one prefix and all others the other, so the text shows which range a
    // code came from; e.g. 2 gives "Windows-Error: 2".
    Library& l = L();
    l.last_error = code;
    l.last_text = (code > 12000 ? "WinInet-Error: " : "Windows-Error: ") + std::to_string(code);
}

// The server's answer stands for the error: its number becomes the code.
void SetExtendedError() {
    // Takes up to three leading digits of an FTP reply, e.g. "550 No such file" gives 550. An
    // "HTTP/" status line gives 0 there and is then read after its first blank, so "HTTP/1.1 404
    // Not Found" gives 404. A line with no number falls back to KRVINET_ERR_EXTENDED.
    Library& l = L();
    const std::string& r = l.response;
    int code = 0;
    size_t i = 0;
    while (i < r.size() && i < 3 && r[i] >= '0' && r[i] <= '9')
        code = code * 10 + (r[i++] - '0');
    if (r.rfind("HTTP/", 0) == 0) {
        const size_t sp = r.find(' ');
        code = sp == std::string::npos ? 0 : std::atoi(r.c_str() + sp + 1);
    }
    if (code == 0) {
        SetError(KRVINET_ERR_EXTENDED);
        return;
    }
    l.last_error = code;
    l.last_text = r.substr(0, 255);
}

// Maps errno to the Windows file codes above; any errno not listed becomes kWinGenFailure.
int32_t WindowsCode(int err) {
    switch (err) {
        case ENOENT:
            return kWinFileNotFound;
        case ENOTDIR:
            return kWinPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return kWinAccessDenied;
        case EEXIST:
            return kWinFileExists;
        case ENOSPC:
            return kWinDiskFull;
        default:
            return kWinGenFailure;
    }
}

// Success leaves the stored error untouched; each failure overwrites it with one library code.
void RecordCurl(CURLcode rc) {
    Library& l = L();
    switch (rc) {
        case CURLE_OK:
            return;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return SetError(KRVINET_ERR_NAME_NOT_RESOLVED);
        case CURLE_COULDNT_CONNECT:
            return SetError(KRVINET_ERR_CANNOT_CONNECT);
        case CURLE_OPERATION_TIMEDOUT:
            return SetError(KRVINET_ERR_TIMEOUT);
        case CURLE_LOGIN_DENIED:
            return SetError(KRVINET_ERR_LOGIN_FAILURE);
        case CURLE_ABORTED_BY_CALLBACK:
            return SetError(KRVINET_ERR_CANCELLED);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return SetError(KRVINET_ERR_INVALID_URL);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return SetError(KRVINET_ERR_INVALID_CA);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_USE_SSL_FAILED:
            return SetError(KRVINET_ERR_SECURITY_CHANNEL);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return SetError(KRVINET_ERR_CONNECTION_RESET);
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return SetError(KRVINET_ERR_CONNECTION_ABORTED);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
            return SetError(KRVINET_ERR_INVALID_SERVER_RESPONSE);
        // Write and read failures use the errno saved by the fd callbacks. Without one, as when
        // WriteToString stops a listing for its size, the result is kWinGenFailure.
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:
            return SetError(l.saved_errno ? WindowsCode(l.saved_errno) : kWinGenFailure);
        // For refusals by the server, the reply line caught by OnHeader gives both the code and
        // the text when there is one.
        case CURLE_QUOTE_ERROR:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_UPLOAD_FAILED:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_COULDNT_USE_REST:
        case CURLE_HTTP_RETURNED_ERROR:
            if (!l.response.empty()) return SetExtendedError();
            return SetError(rc == CURLE_REMOTE_FILE_NOT_FOUND ? kWinFileNotFound
                                                              : KRVINET_ERR_EXTENDED);
        default:
            return SetError(KRVINET_ERR_INTERNAL);
    }
}

// --- strings ---

std::string Counted(const uint8_t* s) {
    // A length byte followed by that many bytes; a null pointer gives an empty string.
    if (!s) return {};
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// Writes the length byte and then min(text size, max_length, 255) bytes with no terminator, so
// `out` needs room for that count plus one.
void PutCounted(uint8_t* out, std::string_view text, size_t max_length) {
    if (!out) return;
    const size_t n = std::min({text.size(), max_length, size_t{255}});
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, text.data(), n);
}

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

// True when s begins with prefix, with s's letters upper-cased before comparing; prefix must be
// written in upper case. Callers add a size check when they need an exact match.
bool Upper(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Percent-encodes what a URL path cannot carry as it is; '/' and the query stay.
std::string EscapePath(std::string_view path, bool keep_query) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Letters, digits and the listed punctuation stay, and every other byte becomes %XX, e.g. a
    // blank becomes "%20". With keep_query, '?' and '%' also stay, so an encoded query passes
    // unchanged.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("/-._~!$&'()*+,;=:@", c) ||
                           (keep_query && (c == '?' || c == '%'));
        // std::strchr finds the terminator when c is 0, so without `c != 0` a NUL byte would count
        // as plain; this test sends it to "%00".
        if (plain && c != 0) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// An FTP name made absolute against the current directory, with "." and ".." resolved
// and backslashes read as separators.
std::string Resolve(std::string_view name) {
    // Relative names are joined to cwd and then normalised; e.g. with cwd "/pub", "a/../b\\c"
    // becomes "/pub/a/../b/c" and then "/pub/b/c". ".." at the root stays at the root, and an
    // empty name gives cwd.
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || path[0] != '/') path = L().cwd + "/" + path;
    std::vector<std::string> parts;
    size_t i = 0;
    // `<=` lets the segment after the final '/' be read too; empty segments from "//" or a
    // trailing '/' are dropped.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(seg));
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string ServerBase() {
    // Built from the scheme and host[:port] stored by INET_CONNECT.
    return L().scheme + "://" + L().host_port;
}

// An absolute FTP path as a URL: "%2F" keeps it from being taken relative to the login
// folder.
std::string FtpUrl(const std::string& absolute, bool directory) {
    std::string url = ServerBase() + "/%2F" + EscapePath(absolute.substr(1), false);
    if (directory && url.back() != '/' && url.back() != 'F') url += "/";
    // The root folder is always written as ".../%2F/".
    if (directory && absolute == "/") url = ServerBase() + "/%2F/";
    return url;
}

std::string HttpUrl(std::string_view object) {
    std::string path(object);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    return ServerBase() + EscapePath(path, true);
}

// --- transfers ---

size_t OnHeader(char* data, size_t size, size_t count, void*) {
    // Keeps the last FTP reply line, which starts with three digits, or the last HTTP status line,
    // cut to 255 bytes, for SetExtendedError; other header lines are ignored. Returning n lets the
    // transfer go on.
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const bool status = line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
                        line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
    if (status || line.rfind("HTTP/", 0) == 0) L().response.assign(line.substr(0, 255));
    return n;
}

int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which RecordCurl reports
    // as cancelled.
    return L().abort.load(std::memory_order_relaxed) ? 1 : 0;
}

// Writes the whole chunk, retrying short writes and EINTR. On failure it saves errno for
// RecordCurl and returns 0, which libcurl treats as a write error.
size_t WriteToFd(char* data, size_t size, size_t count, void* user) {
    const int fd = *static_cast<int*>(user);
    size_t n = size * count, done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            L().saved_errno = errno;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    return n;
}

// Returns what a single read gives; 0 at end of file ends the upload, and an error aborts it with
// errno saved.
size_t ReadFromFd(char* data, size_t size, size_t count, void* user) {
    const int fd = *static_cast<int*>(user);
    for (;;) {
        const ssize_t r = ::read(fd, data, size * count);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno == EINTR) continue;
        L().saved_errno = errno;
        return CURL_READFUNC_ABORT;
    }
}

// Collects a listing into the std::string given as the write data.
size_t WriteToString(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<std::string*>(user);
    // A listing bigger than this is no folder a program can use.
    if (s->size() > (64u << 20)) return 0;
    s->append(data, size * count);
    return size * count;
}

// Resets the connection's handle for one transfer to `url`, keeping its live
// connections.
CURL* Prepare(const std::string& url) {
    Library& l = L();
    CURL* c = l.easy;
    // The cookie file list goes first: libcurl 7.88 keeps it through a reset and loses it
    // there. The cookies themselves stay in the share.
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, nullptr);
    // The reset clears every option left by the previous transfer (NOBODY, UPLOAD, QUOTE,
    // callbacks) but keeps live connections, so an FTP login is reused.
    curl_easy_reset(c);
    l.response.clear();
    l.saved_errno = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SHARE, l.share);
    curl_easy_setopt(c, CURLOPT_USERAGENT, l.agent.c_str());
    // An empty string turns proxy use off in libcurl, including proxies named by environment
    // variables.
    curl_easy_setopt(c, CURLOPT_PROXY, l.proxy.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, l.timeout_ms);
    // A server that stops sending for as long as the time-out ends the transfer; a big
    // file that keeps arriving may take as long as it needs.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The millisecond time-out is rounded up to whole seconds, at least 1; e.g. 1500 ms gives 2 s.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (l.timeout_ms + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, (l.timeout_ms + 999) / 1000));
    // Progress must be on, or OnProgress is never called and INET_SetAbort has no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    // A URL of any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which RecordCurl reports as
    // an invalid URL.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp,ftps,http,https,gopher,gophers");
    if (!l.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, l.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, l.password.c_str());
    }
    if (l.service == KRVINET_FTP) {
        // NOCWD sends one command with the full path instead of a CWD per segment; with the "%2F"
        // URLs the path stays absolute. TRANSFERTEXT 0 keeps transfers binary.
        curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    } else if (l.service == KRVINET_HTTP) {
        // An empty cookie file name turns on the cookie engine without reading a file; the cookies
        // themselves live in the share.
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        // Error pages are still received; Perform judges the status code itself.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L);
    }
    return c;
}

void SaveCookies();

// Runs the prepared transfer; records a failure. HTTP answers of 400 and above count
// as failures too, with the status line as the error text.
bool Perform(CURL* c) {
    Library& l = L();
    const CURLcode rc = curl_easy_perform(c);
    // Cookies are saved after every HTTP transfer, failed ones included, so cookies set by any
    // answer reach the jar.
    if (l.service == KRVINET_HTTP) SaveCookies();
    if (rc != CURLE_OK) {
        RecordCurl(rc);
        return false;
    }
    if (l.service == KRVINET_HTTP) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            SetExtendedError();
            return false;
        }
    }
    return true;
}

// FTP commands sent after login on the folder URL, without a transfer.
bool FtpCommands(std::initializer_list<std::string> commands) {
    // The commands are sent on the root folder URL with NOBODY, so nothing is transferred. A
    // refused command makes the transfer fail with CURLE_QUOTE_ERROR, which RecordCurl turns into
    // the server's reply.
    curl_slist* list = nullptr;
    for (const std::string& cmd : commands)
        list = curl_slist_append(list, cmd.c_str());
    CURL* c = Prepare(FtpUrl("/", true));
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_QUOTE, list);
    const bool ok = Perform(c);
    // The option is cleared before the list is freed, so the handle keeps no pointer into freed
    // memory.
    curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(list);
    return ok;
}

bool FtpReady() {
    // Every FTP entry point requires a live connection made for the FTP service.
    return L().connected && L().service == KRVINET_FTP;
}

bool FtpListing(const std::string& folder, std::string& text) {
    // The URL ends in '/', so libcurl lists the folder instead of downloading a file; the raw text
    // goes into `text`.
    CURL* c = Prepare(FtpUrl(folder, true));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToString);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &text);
    return Perform(c);
}

std::vector<FtpEntry> ParseNow(const std::string& text) {
    // The local year and month date the Unix lines that show a time instead of a year.
    const time_t now = std::time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return korvel::inet::ParseFtpListing(text, t.tm_year + 1900, t.tm_mon + 1);
}

// --- the open file ---

int NewMemoryFile() {
    // An anonymous in-memory file that is closed on exec; its bytes are gone once the fd is
    // closed.
    return ::memfd_create("krvinet-file", MFD_CLOEXEC);
}

void DropFile() {
    // Closing the fd throws its bytes away; all file state is reset so another file can be opened.
    Library& l = L();
    if (l.file_fd >= 0) ::close(l.file_fd);
    l.file_fd = -1;
    l.file = FileKind::kNone;
    l.file_pos = 0;
    l.request_sent = false;
    l.file_url.clear();
}

bool Download(const std::string& url, int fd) {
    CURL* c = Prepare(url);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFd);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
    return Perform(c);
}

bool Upload(const std::string& url, int fd) {
    // The size is taken before the transfer for INFILESIZE, and reading starts at the fd's current
    // offset, which is why INET_CloseFile rewinds first.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        SetError(WindowsCode(errno));
        return false;
    }
    CURL* c = Prepare(url);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadFromFd);
    curl_easy_setopt(c, CURLOPT_READDATA, &fd);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    return Perform(c);
}

// --- cookies ---

std::string CookieJarPath() {
    // XDG_DATA_HOME counts only when it is absolute, otherwise HOME/.local/share is used; with
    // neither the path is empty, which turns cookie loading and saving off.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string dir;
    if (data && data[0] == '/') {
        dir = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0]) {
        dir = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    return dir + "/korvel/cookies.txt";
}

bool MakeParents(const std::string& path) {
    // Creates each parent folder in turn with mode 0700 and accepts ones that exist; the last
    // component, the file itself, is not created.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Writes the cookies that outlive the run (those with an expiry) to the jar, readable by
// the user alone.
void SaveCookies() {
    Library& l = L();
    if (!l.share || l.cookie_jar.empty()) return;
    CURL* c = curl_easy_init();
    if (!c) return;
    curl_easy_setopt(c, CURLOPT_SHARE, l.share);
    curl_slist* list = nullptr;
    curl_easy_getinfo(c, CURLINFO_COOKIELIST, &list);
    std::string text = "# Netscape HTTP Cookie File\n";
    const time_t now = std::time(nullptr);
    for (curl_slist* p = list; p; p = p->next) {
        // domain, tail match, path, secure, expiry, name, value
        std::string_view line(p->data);
        size_t tab = 0;
        // Finds the fourth tab, after which the expiry field starts; std::atoll stops at the next
        // tab. Session cookies, with expiry 0, and cookies already expired are left out.
        for (int field = 0; field < 4 && tab != std::string_view::npos; ++field)
            tab = line.find('\t', tab + (field ? 1 : 0));
        if (tab == std::string_view::npos) continue;
        const long long expiry = std::atoll(std::string(line.substr(tab + 1)).c_str());
        if (expiry <= now) continue;
        text.append(line).push_back('\n');
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    if (!MakeParents(l.cookie_jar)) return;
    // Writing to ".new" and renaming replaces the jar whole; on any failure the temporary file is
    // removed and the old jar stays.
    const std::string temp = l.cookie_jar + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), l.cookie_jar.c_str()) != 0) ::unlink(temp.c_str());
}

void LoadCookies() {
    Library& l = L();
    if (l.cookie_jar.empty() || ::access(l.cookie_jar.c_str(), R_OK) != 0) return;
    CURL* c = curl_easy_init();
    if (!c) return;
    curl_easy_setopt(c, CURLOPT_SHARE, l.share);
    // RELOAD makes libcurl read the named file into the share at once, before this temporary
    // handle is cleaned up.
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, l.cookie_jar.c_str());
    curl_easy_setopt(c, CURLOPT_COOKIELIST, "RELOAD");
    curl_easy_cleanup(c);
}

// host is lower-cased, path has no query or fragment and defaults to "/", and secure means the
// scheme was https.
struct UrlParts {
    std::string host, path;
    bool secure = false;
};

UrlParts SplitUrl(std::string_view url) {
    UrlParts u;
    size_t start = 0;
    if (const size_t s = url.find("://"); s != std::string_view::npos) {
        u.secure = Upper(url, "HTTPS");
        start = s + 3;
    }
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view host = url.substr(start, end - start);
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (const size_t colon = host.rfind(':');
        colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
        host = host.substr(0, colon);
    }
    for (char c : host)
        u.host.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    std::string_view path = url.substr(end);
    if (const size_t q = path.find_first_of("?#"); q != std::string_view::npos)
        path = path.substr(0, q);
    u.path = path.empty() || path[0] != '/' ? "/" : std::string(path);
    return u;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool Ascii(std::string_view s) {
    // Rejects control bytes below 32 and DEL; bytes above 127 pass.
    for (unsigned char c : s)
        if (c < 32 || c == 127) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t INET_OPEN(const char* agent, int32_t access_type, const char* proxy, const char*, int32_t) {
    Library& l = L();
    // A second open while the root exists returns 0 and changes nothing.
    if (l.root) return 0;
    // The global init runs once per process; its result is kept and checked on every later open.
    static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    DropFile();
    l.connected = false;
    l.listing_exists = false;
    l.last_error = 0;
    l.last_text.clear();
    if (!global) {
        SetError(KRVINET_ERR_INTERNAL);
        return l.last_error;
    }
    l.agent = Text(agent);
    // Access type 3 names a proxy; every other type connects directly, also when the
    // environment names a proxy.
    l.proxy = access_type == 3 ? Text(proxy) : std::string();
    l.share = curl_share_init();
    if (!l.share) {
        SetError(KRVINET_ERR_INTERNAL);
        return l.last_error;
    }
    // Cookies, DNS answers and TLS sessions are shared by every handle that attaches the share:
    // the connection's handle and the temporary ones used for cookies.
    curl_share_setopt(l.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(l.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(l.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    l.cookie_jar = CookieJarPath();
    // The jar is loaded into the share before any transfer can run.
    LoadCookies();
    l.root = true;
    return 0;
}

int32_t INET_DISCONNECT(void);

int32_t INET_CLOSE(void) {
    Library& l = L();
    if (!l.root) return 0;
    // Disconnecting first frees the connection's handle before the share it uses is cleaned up;
    // the cookies are then saved once more.
    INET_DISCONNECT();
    SaveCookies();
    curl_share_cleanup(l.share);
    l.share = nullptr;
    l.root = false;
    return 0;
}

int32_t INET_AttemptConnect(void) {
    // Returns the stored error without clearing it, unlike INET_GetError.
    return L().last_error;
}

int32_t INET_CONNECT(const char* server, const char* user, const char* password, int32_t service) {
    Library& l = L();
    // While a connection exists any further connect returns 0 and keeps the old one.
    if (l.connected) return 0;
    if (!l.root) {
        SetError(kIncorrectHandleType);
        return l.last_error;
    }
    std::string text = Text(server);
    std::string scheme = service == KRVINET_FTP      ? "ftp"
                         : service == KRVINET_HTTP   ? "http"
                         : service == KRVINET_GOPHER ? "gopher"
                                                     : "";
    if (const size_t s = text.find("://"); s != std::string::npos) {
        std::string given = text.substr(0, s);
        for (char& c : given)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The caller may ask for the secure form of the service.
        if ((service == KRVINET_FTP && given == "ftps") ||
            (service == KRVINET_HTTP && given == "https") || given == scheme) {
            scheme = given;
        }
        text = text.substr(s + 3);
    }
    // Everything from the first '/', '\\', '?' or '#' on is dropped; any "user@" or ":port" part
    // stays in the host text.
    text = text.substr(0, text.find_first_of("/\\?#"));
    if (scheme.empty() || text.empty() || !Ascii(text)) {
        SetError(KRVINET_ERR_INVALID_URL);
        return l.last_error;
    }
    l.easy = curl_easy_init();
    if (!l.easy) {
        SetError(KRVINET_ERR_INTERNAL);
        return l.last_error;
    }
    l.scheme = scheme;
    l.host_port = text;
    l.user = Text(user);
    l.password = Text(password);
    l.service = service;
    l.cwd = "/";
    if (service == KRVINET_FTP) {
        // Log in now, as a connection to an FTP server does, and learn the folder the
        // server starts in.
        CURL* c = Prepare(ServerBase() + "/");
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        if (!Perform(c)) {
            curl_easy_cleanup(l.easy);
            l.easy = nullptr;
            l.password.clear();
            return l.last_error;
        }
        char* entry = nullptr;
        curl_easy_getinfo(c, CURLINFO_FTP_ENTRY_PATH, &entry);
        if (entry && entry[0] == '/') l.cwd = Resolve(entry);
    }
    l.connected = true;
    return l.last_error;
}

int32_t INET_DISCONNECT(void) {
    Library& l = L();
    if (!l.connected) return 0;
    // An open file is dropped before the handle goes; an FTP upload still pending is not sent.
    DropFile();
    // Saying goodbye to a server that no longer answers must not hold up the caller.
    curl_easy_setopt(l.easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, 2L);
    // Cleanup closes the connection, and the 2-second response time-out bounds the wait for the
    // server.
    curl_easy_cleanup(l.easy);
    l.easy = nullptr;
    l.connected = false;
    l.password.clear();
    return 0;
}

int32_t INET_FileExists(const char* name) {
    Library& l = L();
    if (!l.connected) return 0;
    // For HTTP a request with no body is sent; success with a status below 400 means the object
    // exists.
    if (l.service == KRVINET_HTTP) {
        CURL* c = Prepare(HttpUrl(Text(name)));
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        return Perform(c) ? 1 : 0;
    }
    if (l.service != KRVINET_FTP) {
        SetError(kIncorrectHandleType);
        return 0;
    }
    const std::string path = Resolve(Text(name));
    if (path == "/") return 1;
    const size_t slash = path.rfind('/');
    // E.g. "/a" gives folder "/" and mask "a"; "/pub/a" gives "/pub" and "a".
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string mask = path.substr(slash + 1);
    std::string text;
    if (!FtpListing(folder, text)) return 0;
    for (const FtpEntry& e : ParseNow(text)) {
        if (korvel::inet::FtpMaskMatch(mask, e.name)) return 1;
    }
    SetError(kWinNoMoreFiles);
    return 0;
}

int32_t INET_FTPOpenFile(const char* name, uint32_t access) {
    Library& l = L();
    // Only one file can be open at a time, and any call made while one is open returns 0.
    if (!FtpReady() || l.file != FileKind::kNone) return 0;
    const std::string url = FtpUrl(Resolve(Text(name)), false);
    const int fd = NewMemoryFile();
    if (fd < 0) {
        SetError(WindowsCode(errno));
        return 0;
    }
    // For writing the memory file starts empty and is uploaded by INET_CloseFile; for reading the
    // whole remote file is downloaded into memory here, and a failed download closes the fd.
    if (access & KRVINET_GENERIC_WRITE) {
        l.file = FileKind::kFtpWrite;
    } else {
        if (!Download(url, fd)) {
            ::close(fd);
            return 0;
        }
        l.file = FileKind::kFtpRead;
    }
    l.file_fd = fd;
    l.file_url = url;
    l.file_pos = 0;
    return 1;
}

int32_t INET_ReadFile(void* buffer, int32_t bytes_to_read, int32_t* bytes_read) {
    Library& l = L();
    if (bytes_read) *bytes_read = 0;
    // HTTP data can be read only after a successful send; a request that was not sent fails with
    // kIncorrectHandleState.
    const bool readable =
        l.file == FileKind::kFtpRead || (l.file == FileKind::kHttpRequest && l.request_sent);
    if (!readable || bytes_to_read < 0 || (!buffer && bytes_to_read > 0)) {
        if (l.file == FileKind::kHttpRequest) SetError(kIncorrectHandleState);
        return 0;
    }
    // Reads at file_pos; at or past the end the call still returns 1, with *bytes_read 0.
    const ssize_t r = ::pread(l.file_fd, buffer, static_cast<size_t>(bytes_to_read), l.file_pos);
    if (r < 0) {
        SetError(WindowsCode(errno));
        return 0;
    }
    l.file_pos += r;
    if (bytes_read) *bytes_read = static_cast<int32_t>(r);
    return 1;
}

int32_t INET_WriteFile(const void* buffer, int32_t bytes_to_write) {
    Library& l = L();
    if (l.file != FileKind::kFtpWrite || bytes_to_write < 0 || (!buffer && bytes_to_write > 0))
        return 0;
    const ssize_t w = ::pwrite(l.file_fd, buffer, static_cast<size_t>(bytes_to_write), l.file_pos);
    // A write that stores fewer bytes than asked is reported as a full disk.
    if (w != bytes_to_write) {
        SetError(w < 0 ? WindowsCode(errno) : kWinDiskFull);
        return 0;
    }
    l.file_pos += w;
    return 1;
}

int32_t INET_GetFile(const char* remote, const char* local, uint8_t overwrite) {
    if (!FtpReady()) return 0;
    const std::string target = Text(local);
    // Without overwrite O_EXCL is used, so an existing local file fails with kWinFileExists and is
    // not touched.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(target.c_str(), flags, 0666);
    if (fd < 0) {
        SetError(WindowsCode(errno));
        return 0;
    }
    const bool ok = Download(FtpUrl(Resolve(Text(remote)), false), fd);
    ::close(fd);
    // Half a file must not pass for the remote one.
    if (!ok) ::unlink(target.c_str());
    return ok ? 1 : 0;
}

int32_t INET_PutFile(const char* local, const char* remote) {
    if (!FtpReady()) return 0;
    const int fd = ::open(Text(local).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(WindowsCode(errno));
        return 0;
    }
    const bool ok = Upload(FtpUrl(Resolve(Text(remote)), false), fd);
    ::close(fd);
    return ok ? 1 : 0;
}

int32_t INET_DeleteFile(const uint8_t* name) {
    if (!FtpReady()) return 0;
    // The counted name is resolved against cwd before DELE is sent.
    return FtpCommands({"DELE " + Resolve(Counted(name))}) ? 1 : 0;
}

int32_t INET_RenameFile(const uint8_t* old_name, const uint8_t* new_name) {
    if (!FtpReady()) return 0;
    // RNFR and RNTO go in one command list so RNTO directly follows RNFR on the same connection.
    return FtpCommands({"RNFR " + Resolve(Counted(old_name)), "RNTO " + Resolve(Counted(new_name))})
               ? 1
               : 0;
}

int32_t INET_SetFilePointer(int32_t distance, int32_t move_method) {
    Library& l = L();
    if (l.file == FileKind::kNone || l.file_fd < 0) return -1;
    struct stat st;
    if (::fstat(l.file_fd, &st) != 0) return -1;
    // Method 0 counts from the start, 1 from file_pos and 2 from the end; any other gives a
    // negative base and error 87. E.g. a 100-byte file with (-10, 2) moves to 90.
    const int64_t base = move_method == 0   ? 0
                         : move_method == 1 ? static_cast<int64_t>(l.file_pos)
                         : move_method == 2 ? static_cast<int64_t>(st.st_size)
                                            : -1;
    const int64_t pos = base + distance;
    // A position past the end is accepted; reading there gives 0 bytes and writing there extends
    // the memory file.
    if (base < 0 || pos < 0 || pos > INT32_MAX) {
        SetError(87);  // invalid parameter
        return -1;
    }
    l.file_pos = static_cast<off_t>(pos);
    return static_cast<int32_t>(pos);
}

int32_t INET_CloseFile(void) {
    Library& l = L();
    if (l.file == FileKind::kNone) return 0;
    // Rewinding lets Upload send the file from its first byte; the upload's outcome is left in the
    // error state, and the call returns 1 once a file was open.
    if (l.file == FileKind::kFtpWrite && l.connected) {
        // What was written goes to the server when the file is closed.
        ::lseek(l.file_fd, 0, SEEK_SET);
        Upload(l.file_url, l.file_fd);
    }
    DropFile();
    return 1;
}

int32_t INET_CreateDirectory(const uint8_t* name) {
    if (!FtpReady()) return 0;
    return FtpCommands({"MKD " + Resolve(Counted(name))}) ? 1 : 0;
}

int32_t INET_RemoveDirectory(const uint8_t* name) {
    if (!FtpReady()) return 0;
    return FtpCommands({"RMD " + Resolve(Counted(name))}) ? 1 : 0;
}

int32_t INET_SetCurrentDirectory(const uint8_t* name) {
    if (!FtpReady()) return 0;
    const std::string path = Resolve(Counted(name));
    // CWD lets the server confirm the folder; only then is cwd changed, and later names are
    // resolved against it locally.
    if (!FtpCommands({"CWD " + path})) return 0;
    L().cwd = path;
    return 1;
}

int32_t INET_GetCurrentDirectory(uint8_t* out, int32_t) {
    if (!FtpReady() || !out) return 0;
    // The folder is cut to 253 bytes.
    PutCounted(out, L().cwd, 253);
    return 1;
}

int32_t INET_GETERRORTEXT(uint8_t* out, int32_t max_length) {
    // A negative max_length gives an empty text; the result is also cut to 255 bytes.
    PutCounted(out, L().last_text, static_cast<size_t>(std::max(0, max_length)));
    return 0;
}

int32_t INET_HTTP_OpenRequest(const char* object) {
    Library& l = L();
    if (!l.connected) return l.last_error;
    if (l.service != KRVINET_HTTP) {
        SetError(kIncorrectHandleType);
        return l.last_error;
    }
    // A new request replaces the one still open, which is closed rather than lost.
    DropFile();
    const int fd = NewMemoryFile();
    if (fd < 0) {
        SetError(WindowsCode(errno));
        return l.last_error;
    }
    l.file = FileKind::kHttpRequest;
    l.file_fd = fd;
    l.file_url = HttpUrl(Text(object));
    return l.last_error;
}

int32_t INET_HTTP_AddRequestHeaders(void) {
    // Accepted and ignored; it always returns 0.
    return 0;
}

int32_t INET_HTTP_SendRequest(void) {
    Library& l = L();
    if (l.file != FileKind::kHttpRequest || !l.connected) {
        SetError(kIncorrectHandleState);
        return l.last_error;
    }
    ::ftruncate(l.file_fd, 0);
    l.file_pos = 0;
    l.request_sent = Download(l.file_url, l.file_fd);
    return l.last_error;
}

int32_t INET_HTTP_QueryInfo(void) {
    // Accepted and ignored; it always returns 0.
    return 0;
}

int32_t INET_HTTP_SetCookie(const uint8_t* url, const uint8_t*, const uint8_t* data) {
    Library& l = L();
    if (!l.share) {
        SetError(kIncorrectHandleType);
        return 0;
    }
    const UrlParts u = SplitUrl(Counted(url));
    const std::string text = Counted(data);
    if (u.host.empty() || !Ascii(text)) {
        SetError(87);
        return 0;
    }
    // name=value; then attributes
    std::string_view rest = text;
    const size_t semi = rest.find(';');
    std::string_view pair = Trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const size_t eq = pair.find('=');
    const std::string name(Trim(pair.substr(0, eq)));
    const std::string value(eq == std::string_view::npos ? "" : Trim(pair.substr(eq + 1)));
    if (name.empty() || name.find('\t') != std::string::npos) {
        SetError(87);
        return 0;
    }
    std::string domain = u.host, path = "/";
    bool tail = false, secure = false;
    long long expiry = 0;
    while (!rest.empty()) {
        const size_t next = rest.find(';');
        std::string_view attr = Trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const size_t aeq = attr.find('=');
        std::string_view key = Trim(attr.substr(0, aeq));
        std::string val(aeq == std::string_view::npos ? "" : Trim(attr.substr(aeq + 1)));
        // Each Upper test plus a length check is an exact, case-insensitive key match. Max-Age
        // counts from now, and an Expires date libcurl cannot read leaves the expiry as it was.
        if (Upper(key, "EXPIRES") && key.size() == 7) {
            const time_t t = curl_getdate(val.c_str(), nullptr);
            if (t > 0) expiry = t;
        } else if (Upper(key, "MAX-AGE") && key.size() == 7) {
            expiry = static_cast<long long>(std::time(nullptr)) + std::atoll(val.c_str());
        } else if (Upper(key, "PATH") && key.size() == 4 && !val.empty() && val[0] == '/') {
            path = val;
        } else if (Upper(key, "DOMAIN") && key.size() == 6 && !val.empty()) {
            while (!val.empty() && val[0] == '.')
                val.erase(0, 1);
            for (char& c : val)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // Only the URL's own host or a domain it lies in.
            const bool inside = val == u.host ||
                                (u.host.size() > val.size() &&
                                 u.host.compare(u.host.size() - val.size(), val.size(), val) == 0 &&
                                 u.host[u.host.size() - val.size() - 1] == '.');
            if (inside) {
                domain = val;
                tail = true;
            }
        } else if (Upper(key, "SECURE") && key.size() == 6) {
            secure = true;
        }
    }
    const std::string line = (tail ? "." : "") + domain + "\t" + (tail ? "TRUE" : "FALSE") + "\t" +
                             path + "\t" + (secure ? "TRUE" : "FALSE") + "\t" +
                             std::to_string(expiry) + "\t" + name + "\t" + value;
    CURL* c = curl_easy_init();
    if (!c) {
        SetError(KRVINET_ERR_INTERNAL);
        return 0;
    }
    curl_easy_setopt(c, CURLOPT_SHARE, l.share);
    const CURLcode rc = curl_easy_setopt(c, CURLOPT_COOKIELIST, line.c_str());
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) {
        RecordCurl(rc);
        return 0;
    }
    SaveCookies();
    return 1;
}

int32_t INET_HTTP_GetCookie(const uint8_t* url, const uint8_t*, uint8_t* out) {
    Library& l = L();
    if (!l.share || !out) {
        SetError(kIncorrectHandleType);
        return 0;
    }
    // Walks the share's cookie lines and joins the ones that apply as "a=1; b=2". A cookie applies
    // when the host is equal or, for tail-matching cookies, ends in "." plus the domain; when the
    // URL path starts with the cookie path; when the URL is https for secure cookies; and when it
    // has not expired, session cookies included.
    const UrlParts u = SplitUrl(Counted(url));
    CURL* c = curl_easy_init();
    if (!c) {
        SetError(KRVINET_ERR_INTERNAL);
        return 0;
    }
    curl_easy_setopt(c, CURLOPT_SHARE, l.share);
    curl_slist* list = nullptr;
    curl_easy_getinfo(c, CURLINFO_COOKIELIST, &list);
    std::string result;
    const long long now = static_cast<long long>(std::time(nullptr));
    for (curl_slist* p = list; p; p = p->next) {
        std::vector<std::string_view> f;
        std::string_view line(p->data);
        size_t start = 0;
        // Six tab-separated fields are split off and the rest of the line is the value, tabs
        // included.
        while (f.size() < 6) {
            const size_t tab = line.find('\t', start);
            if (tab == std::string_view::npos) break;
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        if (f.size() < 6) continue;
        const std::string_view value = line.substr(start);
        std::string domain(f[0]);
        // libcurl marks HttpOnly cookies with this prefix on the domain field; it is removed
        // before matching.
        if (domain.rfind("#HttpOnly_", 0) == 0) domain.erase(0, 10);
        while (!domain.empty() && domain[0] == '.')
            domain.erase(0, 1);
        const bool tail = f[1] == "TRUE";
        const bool host_ok = u.host == domain || (tail && u.host.size() > domain.size() &&
                                                  u.host.compare(u.host.size() - domain.size(),
                                                                 domain.size(), domain) == 0 &&
                                                  u.host[u.host.size() - domain.size() - 1] == '.');
        const bool path_ok = u.path.compare(0, f[2].size(), f[2]) == 0;
        const bool secure_ok = f[3] != "TRUE" || u.secure;
        const long long expiry = std::atoll(std::string(f[4]).c_str());
        if (!host_ok || !path_ok || !secure_ok || (expiry != 0 && expiry <= now)) continue;
        if (!result.empty()) result += "; ";
        result.append(f[5]).append("=").append(value);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    if (result.empty()) {
        // No matching cookie leaves `out` untouched and returns 0 with error 259.
        SetError(259);  // no more data: no cookie for this URL
        return 0;
    }
    // The joined text is cut to 249 bytes.
    PutCounted(out, result, 249);
    return 1;
}

int32_t INET_FileSize(void) {
    // Seeks to the end to learn the size and then back to 0, so the read or write position is
    // reset by this call.
    const int32_t size = INET_SetFilePointer(0, 2);
    if (size >= 0) INET_SetFilePointer(0, 0);
    return size;
}

int32_t INET_GetError(uint8_t show) {
    Library& l = L();
    const int32_t code = l.last_error;
    // A nonzero `show` displays the text through the callback, or on stderr without one; the code
    // is cleared in every case.
    if (code != 0 && show) {
        if (l.box) {
            l.box(" Fehler ", l.last_text.c_str());
        } else {
            std::fprintf(stderr, "[MessageBox]  Fehler : %s\n", l.last_text.c_str());
        }
    }
    l.last_error = 0;
    return code;
}

int32_t INET_COPYFILE(const uint8_t* source, const uint8_t* target, int32_t, int32_t from,
                      int32_t to) {
    Library& l = L();
    const std::string src = Counted(source), dst = Counted(target);
    // An upload from a local file to FTP returns -1 on success and the stored error on failure;
    // FTP to FTP does nothing and returns -1.
    if (to == KRVINET_FTP) {
        if (from == KRVINET_FTP) return -1;
        if (!INET_PutFile(src.c_str(), dst.c_str())) return l.last_error;
        return -1;
    }
    if (from == KRVINET_FTP) {
        // A download from FTP overwrites the target and returns -1 on success; on failure it
        // returns the error and clears it.
        if (!INET_GetFile(src.c_str(), dst.c_str(), 1)) return INET_GetError(0);
        return -1;
    }
    if (from != KRVINET_HTTP || to != KRVINET_LOCAL) return -1;
    if (!l.connected) return -1;
    if (l.service != KRVINET_HTTP) {
        SetError(kIncorrectHandleType);
        return -1;
    }
    const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetError(WindowsCode(errno));
        return -1;
    }
    // Straight into the file: a large download never sits in memory.
    CURL* c = Prepare(HttpUrl(src));
    int out = fd;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFd);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    const bool ok = Perform(c);
    curl_off_t bytes = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    ::close(fd);
    if (!ok) {
        ::unlink(dst.c_str());
        return -1;
    }
    // The byte count is capped at INT32_MAX for the 32-bit result.
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int32_t ReadDir_Init(void) {
    Library& l = L();
    // Must be called before ReadDir_Read; it also drops any earlier listing.
    l.listing = FtpDirectoryList{};
    l.listing_exists = true;
    return 0;
}

int32_t ReadDir_Read(const uint8_t* path, const uint8_t* masks, int32_t flags) {
    Library& l = L();
    if (!l.listing_exists || !FtpReady()) return 0;
    std::string text;
    // The path is resolved against cwd, and the flags are the kFtp bits that Build reads.
    if (!FtpListing(Resolve(Counted(path)), text)) return 0;
    return l.listing.Build(ParseNow(text), Counted(masks), static_cast<uint32_t>(flags));
}

int32_t ReadDir_Close(void) {
    Library& l = L();
    // Later GetFile calls return an empty counted string until ReadDir_Init is called again.
    l.listing = FtpDirectoryList{};
    l.listing_exists = false;
    return 0;
}

int32_t ReadDir_GetFile(uint8_t* out, int32_t max_length) {
    Library& l = L();
    std::string entry;
    if (!l.listing_exists || !l.listing.Next(entry)) {
        // At the end of the list, or with no listing, `out` gets an empty counted string and the
        // call returns 0.
        PutCounted(out, "", 0);
        return 0;
    }
    PutCounted(out, entry, static_cast<size_t>(std::max(0, max_length)));
    return 1;
}

int32_t ReadDir_GetSortedFile(uint8_t* out, int32_t max_length) {
    Library& l = L();
    std::string entry;
    // Same contract as ReadDir_GetFile, but rows come in byte order and equal rows appear once.
    if (!l.listing_exists || !l.listing.NextSorted(entry)) {
        PutCounted(out, "", 0);
        return 0;
    }
    PutCounted(out, entry, static_cast<size_t>(std::max(0, max_length)));
    return 1;
}

int32_t INET_SetTimeout(int32_t milliseconds) {
    Library& l = L();
    if (!l.root) {
        SetError(kIncorrectHandleType);
        return l.last_error;
    }
    // The new time-out applies from the next Prepare on; transfers already running keep theirs.
    l.timeout_ms = milliseconds > 0 ? milliseconds : kDefaultTimeoutMs;
    return l.last_error;
}

int32_t INET_SetAbort(int32_t on) {
    // Stays in force for every later transfer until it is called with 0.
    L().abort.store(on ? 1 : 0, std::memory_order_relaxed);
    return 0;
}

int32_t INET_SetMessageBox(KrvInetMessageBox show) {
    // Used by INET_GetError; a null callback sends the text to stderr.
    L().box = show;
    return 0;
}

int32_t KrvInet_Version(void) {
    return 20000;
}

// Pairs the exported name's text with the function's address.
#define KRVINET_ENTRY(name) \
    { #name, reinterpret_cast < void*>(&name) }
// The array index is the ordinal: slot 0 and the other null slots are ordinals with no function.
const KrvInetOrdinal KrvInet_Ordinals[KRVINET_ORDINALS] = {
    {nullptr, nullptr},
    KRVINET_ENTRY(INET_OPEN),
    KRVINET_ENTRY(INET_CLOSE),
    KRVINET_ENTRY(INET_AttemptConnect),
    KRVINET_ENTRY(INET_CONNECT),
    KRVINET_ENTRY(INET_DISCONNECT),
    KRVINET_ENTRY(INET_FileExists),
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    KRVINET_ENTRY(INET_FTPOpenFile),
    KRVINET_ENTRY(INET_ReadFile),
    KRVINET_ENTRY(INET_WriteFile),
    KRVINET_ENTRY(INET_GetFile),
    KRVINET_ENTRY(INET_PutFile),
    KRVINET_ENTRY(INET_DeleteFile),
    KRVINET_ENTRY(INET_RenameFile),
    KRVINET_ENTRY(INET_SetFilePointer),
    KRVINET_ENTRY(INET_CloseFile),
    KRVINET_ENTRY(INET_CreateDirectory),
    KRVINET_ENTRY(INET_RemoveDirectory),
    KRVINET_ENTRY(INET_SetCurrentDirectory),
    KRVINET_ENTRY(INET_GetCurrentDirectory),
    KRVINET_ENTRY(INET_GETERRORTEXT),
    KRVINET_ENTRY(INET_HTTP_OpenRequest),
    KRVINET_ENTRY(INET_HTTP_AddRequestHeaders),
    KRVINET_ENTRY(INET_HTTP_SendRequest),
    KRVINET_ENTRY(INET_HTTP_QueryInfo),
    KRVINET_ENTRY(INET_HTTP_SetCookie),
    KRVINET_ENTRY(INET_HTTP_GetCookie),
    KRVINET_ENTRY(INET_FileSize),
    KRVINET_ENTRY(INET_GetError),
    {nullptr, nullptr},
    KRVINET_ENTRY(INET_COPYFILE),
    KRVINET_ENTRY(ReadDir_Init),
    KRVINET_ENTRY(ReadDir_Read),
    KRVINET_ENTRY(ReadDir_Close),
    KRVINET_ENTRY(ReadDir_GetFile),
    KRVINET_ENTRY(ReadDir_GetSortedFile),
    KRVINET_ENTRY(INET_SetTimeout),
    KRVINET_ENTRY(INET_SetAbort),
    KRVINET_ENTRY(INET_SetMessageBox),
};
#undef KRVINET_ENTRY

}  // extern "C"

namespace {
// Unloading the library closes what is still open, as INET_CLOSE would.
__attribute__((destructor)) void CloseAtUnload() {
    // Runs when the library is unloaded or the process exits; INET_CLOSE returns at once if no
    // root is open.
    INET_CLOSE();
}
}  // namespace
