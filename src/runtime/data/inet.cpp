// The internet commands and the internet forms of the file commands, over libkrvinet2.
//
// The library is bound by name at start when the program says it uses the internet, and
// stays loaded for the process. Every call that may wait for a server runs on a worker
// thread while this thread keeps serving the window (paint, input, close); a closed
// window or a termination signal cancels the transfer through the library's abort flag.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/file_error.h"
#include "inetlib/krvinet2.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/tempdir.h"
#include "runtime/data/state.h"

namespace korvel::data {

namespace {

using interp::Machine;

constexpr int kFtp = KRVINET_FTP;
constexpr int kHttp = KRVINET_HTTP;
constexpr const char* kLibraryName = "libkrvinet2.so";
constexpr const char* kUnavailableText =
    "Connection to internet not initialised \r\nor not possible!";
// Windows-1252: the text goes to the message box as program texts do.
constexpr const char* kSaverUnavailableText = "Winsocket nicht verf\xfcgbar!";

// The library's entry table, bound once per process.
struct Entries {
    decltype(&INET_OPEN) open = nullptr;
    decltype(&INET_CLOSE) close = nullptr;
    decltype(&INET_CONNECT) connect = nullptr;
    decltype(&INET_DISCONNECT) disconnect = nullptr;
    decltype(&INET_GetError) get_error = nullptr;
    decltype(&INET_GETERRORTEXT) error_text = nullptr;
    decltype(&INET_FileExists) file_exists = nullptr;
    decltype(&INET_CreateDirectory) create_directory = nullptr;
    decltype(&INET_RemoveDirectory) remove_directory = nullptr;
    decltype(&INET_SetCurrentDirectory) set_current_directory = nullptr;
    decltype(&INET_GetCurrentDirectory) get_current_directory = nullptr;
    decltype(&INET_HTTP_SetCookie) set_cookie = nullptr;
    decltype(&INET_HTTP_GetCookie) get_cookie = nullptr;
    decltype(&INET_COPYFILE) copy_file = nullptr;
    decltype(&INET_RenameFile) rename_file = nullptr;
    decltype(&INET_DeleteFile) delete_file = nullptr;
    decltype(&INET_SetAbort) set_abort = nullptr;
    decltype(&ReadDir_Init) dir_init = nullptr;
    decltype(&ReadDir_Read) dir_read = nullptr;
    decltype(&ReadDir_Close) dir_close = nullptr;
    decltype(&ReadDir_GetFile) dir_get_file = nullptr;
    decltype(&ReadDir_GetSortedFile) dir_get_sorted_file = nullptr;
};

struct Binding {
    std::once_flag once;
    void* handle = nullptr;
    Entries e;
    // The library keeps one listing per process; its lister serves the machine that
    // bound it.
    Machine* lister_machine = nullptr;
};

Binding& B() {
    static Binding b;
    return b;
}

template <class F>
void Bind(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
}

void* OpenLibrary() {
    // KORVEL_INET_LIBRARY names the file outright (an empty value: no library at all).
    if (const char* forced = std::getenv("KORVEL_INET_LIBRARY")) {
        return forced[0] ? ::dlopen(forced, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }
    // Beside the binary first, so a bound program carries its own copy, then the
    // system's library path.
    std::array<char, 4096> exe{};
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n > 0) {
        std::string path(exe.data(), static_cast<size_t>(n));
        path = path.substr(0, path.rfind('/') + 1) + kLibraryName;
        if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    return ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
}

const Entries* Library() {
    Binding& b = B();
    std::call_once(b.once, [&b] {
        b.handle = OpenLibrary();
        if (!b.handle) return;
        Entries& e = b.e;
        void* h = b.handle;
        Bind(h, "INET_OPEN", e.open);
        Bind(h, "INET_CLOSE", e.close);
        Bind(h, "INET_CONNECT", e.connect);
        Bind(h, "INET_DISCONNECT", e.disconnect);
        Bind(h, "INET_GetError", e.get_error);
        Bind(h, "INET_GETERRORTEXT", e.error_text);
        Bind(h, "INET_FileExists", e.file_exists);
        Bind(h, "INET_CreateDirectory", e.create_directory);
        Bind(h, "INET_RemoveDirectory", e.remove_directory);
        Bind(h, "INET_SetCurrentDirectory", e.set_current_directory);
        Bind(h, "INET_GetCurrentDirectory", e.get_current_directory);
        Bind(h, "INET_HTTP_SetCookie", e.set_cookie);
        Bind(h, "INET_HTTP_GetCookie", e.get_cookie);
        Bind(h, "INET_COPYFILE", e.copy_file);
        Bind(h, "INET_RenameFile", e.rename_file);
        Bind(h, "INET_DeleteFile", e.delete_file);
        Bind(h, "INET_SetAbort", e.set_abort);
        Bind(h, "ReadDir_Init", e.dir_init);
        Bind(h, "ReadDir_Read", e.dir_read);
        Bind(h, "ReadDir_Close", e.dir_close);
        Bind(h, "ReadDir_GetFile", e.dir_get_file);
        Bind(h, "ReadDir_GetSortedFile", e.dir_get_sorted_file);
    });
    return b.handle ? &b.e : nullptr;
}

const Entries& E() {
    return B().e;
}

// A counted string of at most 255 characters; longer text is cut.
struct Counted {
    std::array<uint8_t, 256> bytes{};
    explicit Counted(std::string_view s) {
        const size_t n = std::min<size_t>(s.size(), 255);
        bytes[0] = static_cast<uint8_t>(n);
        std::memcpy(bytes.data() + 1, s.data(), n);
    }
    Counted() = default;
    const uint8_t* data() const { return bytes.data(); }
    uint8_t* data() { return bytes.data(); }
    std::string str() const {
        return std::string(reinterpret_cast<const char*>(&bytes[1]), bytes[0]);
    }
};

// Runs `work` on a worker thread and serves the window until it is done. A run that
// ends meanwhile (closed window, quit, signal) cancels the transfer; `work` then
// returns soon with the cancelled error.
template <class Work>
auto Transfer(Machine& m, Work work) -> decltype(work()) {
    using Result = decltype(work());
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Result result{};
    std::thread worker([&] {
        Result r = work();
        std::lock_guard<std::mutex> lock(mu);
        result = r;
        done = true;
        cv.notify_one();
    });
    bool cancelled = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mu);
            if (cv.wait_for(lock, std::chrono::milliseconds(2), [&] { return done; })) break;
        }
        m.host->Poll(m);
        platform::Message msg;
        while (m.queue.Peek(msg, true)) {
            if (msg.type == platform::MessageType::kQuit) {
                interp::Stop(m);
                break;
            }
            m.host->DispatchMessage(m, msg);
        }
        if (platform::TerminationSignal() != 0) interp::Stop(m);
        if (!m.running() && !cancelled && E().set_abort) {
            E().set_abort(1);
            cancelled = true;
        }
    }
    worker.join();
    if (cancelled) E().set_abort(0);
    return result;
}

bool Available(Machine& m) {
    return m.data && State(m).internet_available;
}

void ShowUnavailable(Machine& m) {
    // The screen saver words it its own way (and in German), as it always has.
    m.host->MessageBox(m, m.screen_saver ? " Fehler" : " Error",
                       m.screen_saver ? kSaverUnavailableText : kUnavailableText,
                       platform::kMbIconStop | platform::kMbTaskModal | platform::kMbSetForeground);
    interp::Stop(m);
}

// The result of the FTP file commands: 0 on success, else the error code (cleared).
int32_t CommandResult(int32_t ok) {
    return ok ? 0 : (E().get_error ? E().get_error(0) : 0);
}

bool StartsUpper(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

// --- hooks ---

int RecogniseName(Machine& m, std::string& name) {
    if (name.size() >= 2 && name[1] == ':') return 0;
    if (const size_t s = name.find("://"); s != std::string::npos) name.erase(s + 1, 1);
    struct Prefix {
        std::string_view text;
        int protocol;
    };
    // FTPS:/ is our own: OPENURL uses it to ask for a secure FTP connection.
    static constexpr Prefix kPrefixes[] = {
        {"HTTP:/", kHttp}, {"HTTPS:/", kHttp}, {"FTP:/", kFtp}, {"FTPS:/", kFtp}, {"GOPHER:/", 2}};
    for (const Prefix& p : kPrefixes) {
        if (!StartsUpper(name, p.text)) continue;
        name.erase(0, p.text.size());
        if (!Available(m)) {
            ShowUnavailable(m);
            return -1;
        }
        return p.protocol;
    }
    return 0;
}

uint32_t Fetch(Machine& m, const std::string& remote, int protocol, const std::string& local) {
    if (!E().copy_file || local.size() > 255) return kFileNotFound;
    // An error nobody read must not pass for this fetch's.
    if (E().get_error) E().get_error(0);
    const Counted from(remote), to(local);
    const int32_t result = Transfer(
        m, [&] { return E().copy_file(from.data(), to.data(), 1, protocol, KRVINET_LOCAL); });
    // The copy gives -1 after an FTP download and the byte count after an HTTP one; an
    // FTP failure gives its (already cleared) error code.
    bool ok = protocol == kFtp ? result == -1 : protocol == kHttp && result >= 0;
    struct stat st;
    ok = ok && ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) return kFileOk;
    Counted text;
    if (E().error_text) E().error_text(text.data(), 255);
    int32_t code = E().get_error ? E().get_error(0) : 0;
    if (protocol == kFtp && result != -1) code = result;
    if (code != 0 && m.running())
        m.host->MessageBox(m, " Fehler ", text.str(), platform::kMbIconStop);
    ::unlink(local.c_str());
    return kFileNotFound;
}

int32_t Exist(Machine& m, const std::string& name) {
    if (!E().file_exists) return 0;
    return Transfer(m, [&] { return E().file_exists(name.c_str()); }) ? 1 : 0;
}

template <class Call>
int32_t FtpCommand(Machine& m, Call call, const std::string& name) {
    if (!call) return 0;
    const Counted n(name);
    return CommandResult(Transfer(m, [&] { return call(n.data()); }));
}

int32_t Erase(Machine& m, const std::string& name) {
    return FtpCommand(m, E().delete_file, name);
}
int32_t MakeDir(Machine& m, const std::string& name) {
    return FtpCommand(m, E().create_directory, name);
}
int32_t ChangeDir(Machine& m, const std::string& name) {
    return FtpCommand(m, E().set_current_directory, name);
}
int32_t RemoveDir(Machine& m, const std::string& name) {
    return FtpCommand(m, E().remove_directory, name);
}

int32_t Rename(Machine& m, const std::string& from, const std::string& to) {
    if (!E().rename_file) return 0;
    const Counted a(from), b(to);
    return CommandResult(Transfer(m, [&] { return E().rename_file(a.data(), b.data()); }));
}

int32_t CopyFile(Machine& m, const std::string& source, const std::string& target, bool overwrite,
                 int source_protocol, int target_protocol) {
    if (!E().copy_file) return 0;
    // The local side is a program's name; the library wants the host path.
    const std::string from = source_protocol == 0 ? platform::MapPath(source) : source;
    const std::string to = target_protocol == 0 ? platform::MapPath(target) : target;
    if (from.size() > 255 || to.size() > 255) return static_cast<int32_t>(kPathNotFound);
    const Counted a(from), b(to);
    return Transfer(m, [&] {
        return E().copy_file(a.data(), b.data(), overwrite ? 1 : 0, source_protocol,
                             target_protocol);
    });
}

std::string CurrentDir(Machine&) {
    Counted out;
    if (!E().get_current_directory || !E().get_current_directory(out.data(), 0)) return {};
    return out.str();
}

// --- the FTP lister ---

void* ListerInit() {
    if (E().dir_init) E().dir_init();
    return &B();
}

int32_t ListerRead(void*, const std::string& path, const std::string& masks, uint32_t flags) {
    Machine* m = B().lister_machine;
    if (!E().dir_read || !m) return 0;
    const Counted p(path), k(masks);
    return Transfer(*m,
                    [&] { return E().dir_read(p.data(), k.data(), static_cast<int32_t>(flags)); });
}

void ListerClose(void*) {
    if (E().dir_close) E().dir_close();
}

bool ListerNext(decltype(&ReadDir_GetFile) get, std::string& out, size_t max_length) {
    Counted entry;
    if (!get || !get(entry.data(), static_cast<int32_t>(std::min<size_t>(max_length, 255))))
        return false;
    out = entry.str();
    return true;
}

bool ListerGetFile(void*, std::string& out, size_t max_length) {
    return ListerNext(E().dir_get_file, out, max_length);
}

bool ListerGetSortedFile(void*, std::string& out, size_t max_length) {
    return ListerNext(E().dir_get_sorted_file, out, max_length);
}

// --- commands ---

std::string NetFilePath() {
    const std::string& temp = platform::TempDir();
    return temp.empty() ? std::string() : temp + "NETFILE.TMP";
}

// OPENURL server, user, password, var
void OpOpenUrl(Machine& m) {
    const std::string server = ReadName(m);
    const std::string user = ReadName(m);
    const std::string password = ReadName(m);
    const interp::Ref ref = interp::ReadRef(m);
    std::string host = server;
    const int protocol = RecogniseName(m, host);
    if (protocol < 0) return;
    int32_t result = 0;
    if (protocol > 0 && E().connect) {
        // A secure prefix asks the library for the secure form of the service.
        if (StartsUpper(server, "HTTPS:")) host = "https://" + host;
        if (StartsUpper(server, "FTPS:")) host = "ftps://" + host;
        result = Transfer(
            m, [&] { return E().connect(host.c_str(), user.c_str(), password.c_str(), protocol); });
    }
    StoreResult(m, result, ref);
}

void OpCloseUrl(Machine& m) {
    if (Available(m) && E().disconnect) Transfer(m, [] { return E().disconnect(); });
}

// SETCOOKIE url, data
void OpSetCookie(Machine& m) {
    const Counted url(ReadName(m));
    const Counted data(ReadName(m));
    if (Available(m) && E().set_cookie) E().set_cookie(url.data(), url.data(), data.data());
}

// GETCOOKIE url, var: the cookies the jar holds for the URL, empty when none.
void OpGetCookie(Machine& m) {
    const Counted url(ReadName(m));
    const interp::Ref ref = interp::ReadRef(m);
    Counted out;
    if (Available(m) && E().get_cookie) E().get_cookie(url.data(), url.data(), out.data());
    StoreText(m, out.str(), ref);
}

class InternetComponent final : public interp::Component {
  public:
    void RegisterCommands(interp::DispatchTable& t) override { RegisterInternetCommands(t); }
    void Install(Machine& m) override {
        InternetHooks& h = Internet(m);
        h.recognise = RecogniseName;
        h.fetch = Fetch;
        h.exist = Exist;
        h.erase = Erase;
        h.make_dir = MakeDir;
        h.change_dir = ChangeDir;
        h.remove_dir = RemoveDir;
        h.rename = Rename;
        h.copy_file = CopyFile;
        h.current_dir = CurrentDir;
    }
    void WindowCreated(Machine& m) override {
        if (!m.prog.program.header.uses_internet) return;
        const Entries* e = Library();
        bool ok = e && e->open && e->open("KORVEL", 1, nullptr, nullptr, 0) == 0;
        if (!ok) {
            ShowUnavailable(m);
            return;
        }
        State(m).internet_available = true;
        B().lister_machine = &m;
        FtpLister(m) = DirectoryLister{ListerInit,    ListerRead,          ListerClose,
                                       ListerGetFile, ListerGetSortedFile, 0};
    }
    void Release(Machine& m) override {
        if (!Available(m)) return;
        if (E().close) E().close();
        const std::string net_file = NetFilePath();
        if (!net_file.empty()) ::unlink(net_file.c_str());
        FtpLister(m) = DirectoryLister{};
        State(m).internet_available = false;
        if (B().lister_machine == &m) B().lister_machine = nullptr;
    }
};

}  // namespace

void RegisterInternetCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::OPENURL, OpOpenUrl},
        {Op::CLOSEURL, OpCloseUrl},
        {Op::SETCOOKIE, OpSetCookie},
        {Op::GETCOOKIE, OpGetCookie},
    };
    t.Register(kCommands);
}

std::unique_ptr<interp::Component> MakeInternetComponent() {
    return std::make_unique<InternetComponent>();
}

bool InternetAvailable(const interp::Machine& m) {
    return m.data && m.data->internet_available;
}

}  // namespace korvel::data
