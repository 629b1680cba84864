// libkrvinet2 against live servers on loopback: every export, its results and the error
// codes and texts it records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "inetlib/krvinet2.h"
#include "servers.h"

namespace korvel {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Length-prefixed string as the exports take it: byte 0 holds the length and the text follows. The
// single length byte limits the text to 255 characters.
struct Counted {
    uint8_t bytes[256] = {};
    Counted() = default;
    explicit Counted(const std::string& s) {
        bytes[0] = static_cast<uint8_t>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    std::string str() const {
        return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
    }
};

// Fetches the last recorded error text, with room for at most 255 characters.
std::string ErrorText() {
    Counted out;
    INET_GETERRORTEXT(out.bytes, 255);
    return out.str();
}

// The servers and scratch folders are created once for the whole suite. Each test opens the
// library itself and closes it again in TearDown.
class Library : public ::testing::Test {
  protected:
    // The served files have known sizes for the later checks: hello.txt 15 bytes, sub/b.dat 70000,
    // sub/A.txt 1, sub/c.doc 2 and empty.txt 0.
    static void SetUpTestSuite() {
        root_ = testing::MakeScratchFolder("root");
        local_ = testing::MakeScratchFolder("local");
        // The cookie jar of these tests stays out of the user's own.
        ::setenv("XDG_DATA_HOME", (local_ + "/data").c_str(), 1);
        std::filesystem::create_directories(root_ + "/sub/deeper");
        WriteFile(root_ + "/hello.txt", "Hello, server\r\n");
        WriteFile(root_ + "/sub/b.dat", std::string(70000, 'b'));
        WriteFile(root_ + "/sub/A.txt", "a");
        WriteFile(root_ + "/sub/c.doc", "cc");
        WriteFile(root_ + "/empty.txt", "");
        // Start reports success and fills problem_ with the reason for a failure. missing_
        // separates failures that skip the suite from failures that fail it.
        servers_ = new testing::TestServers;
        started_ = servers_->Start(root_, problem_, missing_);
    }
    // The servers are stopped before the folders they serve are removed.
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
        testing::RemoveTree(root_);
        testing::RemoveTree(local_);
    }
    // INET_OPEN must return 0 before any other export is used in a test.
    void SetUp() override {
        if (!started_ && missing_) GTEST_SKIP() << problem_;
        ASSERT_TRUE(started_) << problem_;
        ASSERT_EQ(INET_OPEN("KORVEL", 1, nullptr, nullptr, 0), 0);
    }
    // The time-out is reset to 0 and any pending error code is read away, so the next test starts
    // without either.
    void TearDown() override {
        INET_SetTimeout(0);
        INET_GetError(0);
        INET_CLOSE();
    }
    // The servers listen on loopback; their ports come from TestServers.
    std::string Ftp() const { return "127.0.0.1:" + std::to_string(servers_->ftp_port()); }
    std::string Http() const { return "127.0.0.1:" + std::to_string(servers_->http_port()); }
    // The defaults are the login the FTP server accepts. The wrong-password case shows that other
    // logins are refused.
    void ConnectFtp(const char* user = "korvel", const char* password = "secret") {
        ASSERT_EQ(INET_CONNECT(Ftp().c_str(), user, password, KRVINET_FTP), 0) << ErrorText();
    }
    void ConnectHttp() { ASSERT_EQ(INET_CONNECT(Http().c_str(), "", "", KRVINET_HTTP), 0); }
    std::string Local(const std::string& name) const { return local_ + "/" + name; }

    // static inline members are shared by every test of the suite and are set up only in
    // SetUpTestSuite.
    static inline std::string root_, local_, problem_;
    static inline bool started_ = false, missing_ = false;
    static inline testing::TestServers* servers_ = nullptr;
};

// The table is indexed by ordinal. A slot has a name exactly when it has an address, and slots 0,
// 7, 8, 9 and 32 are empty.
TEST_F(Library, OrdinalTableNamesEveryExportAtItsOrdinal) {
    EXPECT_EQ(KrvInet_Ordinals[1].address, reinterpret_cast<void*>(&INET_OPEN));
    EXPECT_EQ(KrvInet_Ordinals[33].address, reinterpret_cast<void*>(&INET_COPYFILE));
    EXPECT_EQ(KrvInet_Ordinals[39].address, reinterpret_cast<void*>(&INET_SetTimeout));
    for (int unassigned : {0, 7, 8, 9, 32})
        EXPECT_EQ(KrvInet_Ordinals[unassigned].address, nullptr);
    for (int i = 0; i < KRVINET_ORDINALS; ++i) {
        EXPECT_EQ(KrvInet_Ordinals[i].name == nullptr, KrvInet_Ordinals[i].address == nullptr) << i;
    }
    EXPECT_STREQ(KrvInet_Ordinals[38].name, "ReadDir_GetSortedFile");
}

// A second INET_OPEN also returns 0 and keeps the open state. A second INET_DISCONNECT with
// nothing connected still returns 0.
TEST_F(Library, SecondOpenAndSecondConnectKeepTheFirst) {
    EXPECT_EQ(INET_OPEN("OTHER", 1, nullptr, nullptr, 0), 0);
    ConnectFtp();
    // A second server while connected: 0, and the first connection stays.
    EXPECT_EQ(INET_CONNECT(Http().c_str(), "", "", KRVINET_HTTP), 0);
    EXPECT_EQ(INET_FileExists("hello.txt"), 1);
    EXPECT_EQ(INET_DISCONNECT(), 0);
    EXPECT_EQ(INET_DISCONNECT(), 0);
}

// Port 1 on loopback is refused, the wrong password fails the login, and the .invalid name cannot
// resolve. Each gives its own code.
TEST_F(Library, ConnectFailuresGiveTheirCodes) {
    struct Case {
        std::string server;
        const char* user;
        const char* password;
        int32_t code;
    };
    const Case cases[] = {
        {"127.0.0.1:1", "", "", KRVINET_ERR_CANNOT_CONNECT},
        {Ftp(), "korvel", "wrong", KRVINET_ERR_LOGIN_FAILURE},
        {"name.invalid", "", "", KRVINET_ERR_NAME_NOT_RESOLVED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(INET_CONNECT(c.server.c_str(), c.user, c.password, KRVINET_FTP), c.code)
            << c.server;
        // The text is a fixed prefix followed by the decimal code.
        EXPECT_EQ(ErrorText(), "WinInet-Error: " + std::to_string(c.code));
        // Read once, the code is cleared; the text stays.
        EXPECT_EQ(INET_GetError(0), c.code);
        EXPECT_EQ(INET_GetError(0), 0);
        EXPECT_EQ(ErrorText(), "WinInet-Error: " + std::to_string(c.code));
        // Nothing is connected after a failure.
        EXPECT_EQ(INET_FileExists("hello.txt"), 0);
    }
}

// An empty user and password log in anonymously. The download still reports -1 while the file
// arrives, so for FTP to local the result is not a byte count.
TEST_F(Library, AnonymousLoginReadsButMayNotWrite) {
    ConnectFtp("", "");
    EXPECT_EQ(INET_COPYFILE(Counted("hello.txt").bytes, Counted(Local("anon.txt")).bytes, 0,
                            KRVINET_FTP, KRVINET_LOCAL),
              -1);
    EXPECT_EQ(ReadFile(Local("anon.txt")), "Hello, server\r\n");
    const int32_t code = INET_COPYFILE(Counted(Local("anon.txt")).bytes,
                                       Counted("anon-up.txt").bytes, 0, KRVINET_LOCAL, KRVINET_FTP);
    // A refused upload returns the server's reply code itself, and the error text starts with that
    // reply.
    EXPECT_EQ(code, 550);
    EXPECT_EQ(ErrorText().substr(0, 4), "550 ");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/anon-up.txt"));
}

// PutFile, GetFile, RenameFile and DeleteFile return 1 on success and 0 on failure. Rename and
// Delete take counted strings.
TEST_F(Library, FtpFilesRoundTrip) {
    ConnectFtp();
    WriteFile(Local("up.txt"), "uploaded\r\n");
    EXPECT_EQ(INET_PutFile(Local("up.txt").c_str(), "up.txt"), 1);
    EXPECT_EQ(ReadFile(root_ + "/up.txt"), "uploaded\r\n");
    // Getting without overwrite refuses an existing local file.
    EXPECT_EQ(INET_GetFile("sub/b.dat", Local("up.txt").c_str(), 0), 0);
    EXPECT_EQ(INET_GetError(0), 80);
    // With overwrite set to 1, the existing local file is replaced by the 70000-byte download.
    EXPECT_EQ(INET_GetFile("sub/b.dat", Local("up.txt").c_str(), 1), 1);
    EXPECT_EQ(ReadFile(Local("up.txt")), std::string(70000, 'b'));
    EXPECT_EQ(INET_RenameFile(Counted("up.txt").bytes, Counted("sub/moved.txt").bytes), 1);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/sub/moved.txt"));
    EXPECT_EQ(INET_DeleteFile(Counted("sub/moved.txt").bytes), 1);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/sub/moved.txt"));
    // A missing file: the server's answer is the error.
    EXPECT_EQ(INET_DeleteFile(Counted("sub/moved.txt").bytes), 0);
    EXPECT_EQ(INET_GetError(0), 550);
    EXPECT_EQ(INET_GetFile("missing.txt", Local("missing.txt").c_str(), 1), 0);
    EXPECT_EQ(INET_GetError(0), 550);
    EXPECT_FALSE(std::filesystem::exists(Local("missing.txt")));
    // The read-only folder refuses writes with the server's answer.
    EXPECT_EQ(INET_PutFile(Local("up.txt").c_str(), "readonly/x.txt"), 0);
    EXPECT_EQ(INET_GetError(0), 550);
}

// The working folder starts at "/". A backslash in "sub\\deeper" is taken as a separator, giving
// "/sub/deeper".
TEST_F(Library, FtpDirectories) {
    ConnectFtp();
    Counted out;
    ASSERT_EQ(INET_GetCurrentDirectory(out.bytes, 0), 1);
    EXPECT_EQ(out.str(), "/");
    EXPECT_EQ(INET_CreateDirectory(Counted("made").bytes), 1);
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/made"));
    EXPECT_EQ(INET_CreateDirectory(Counted("made").bytes), 0);
    EXPECT_EQ(INET_GetError(0), 550);
    EXPECT_EQ(INET_SetCurrentDirectory(Counted("sub\\deeper").bytes), 1);
    ASSERT_EQ(INET_GetCurrentDirectory(out.bytes, 0), 1);
    EXPECT_EQ(out.str(), "/sub/deeper");
    // Names are now relative to it.
    EXPECT_EQ(INET_FileExists("../A.txt"), 1);
    EXPECT_EQ(INET_SetCurrentDirectory(Counted("no-such").bytes), 0);
    EXPECT_EQ(INET_GetError(0), 550);
    // A failed change leaves the working folder where it was.
    INET_GetCurrentDirectory(out.bytes, 0);
    EXPECT_EQ(out.str(), "/sub/deeper");
    EXPECT_EQ(INET_SetCurrentDirectory(Counted("/").bytes), 1);
    EXPECT_EQ(INET_RemoveDirectory(Counted("made").bytes), 1);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/made"));
    EXPECT_EQ(INET_RemoveDirectory(Counted("sub").bytes), 0);  // not empty
    EXPECT_EQ(INET_GetError(0), 550);
}

// Wildcards work in the last part of a path. A folder and the root count as existing.
TEST_F(Library, FileExistsTakesWildcards) {
    ConnectFtp();
    const std::pair<const char*, int32_t> cases[] = {
        {"hello.txt", 1}, {"sub/*.doc", 1}, {"sub/?.txt", 1}, {"sub/*.pdf", 0},
        {"nothing", 0},   {"sub", 1},       {"/", 1},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(INET_FileExists(name), expected) << name;
}

// Before any file is open, FileSize and SetFilePointer return -1.
TEST_F(Library, OpenFileReadsSeeksAndWrites) {
    ConnectFtp();
    EXPECT_EQ(INET_FileSize(), -1);
    EXPECT_EQ(INET_SetFilePointer(0, 0), -1);
    ASSERT_EQ(INET_FTPOpenFile("hello.txt", KRVINET_GENERIC_READ), 1);
    EXPECT_EQ(INET_FTPOpenFile("hello.txt", KRVINET_GENERIC_READ), 0);  // one at a time
    EXPECT_EQ(INET_FileSize(), 15);
    // The second argument picks the origin: 0 is the start, 1 the current position and 2 the end.
    // 7, then -1 from there, gives 6. Reading from 6 returns the last 9 of the 15 bytes. -3 from
    // the end gives 12, and -100 from 12 would fall before the start, so the call gives -1.
    EXPECT_EQ(INET_SetFilePointer(7, 0), 7);
    EXPECT_EQ(INET_SetFilePointer(-1, 1), 6);
    char buf[32] = {};
    int32_t got = 0;
    ASSERT_EQ(INET_ReadFile(buf, sizeof buf, &got), 1);
    EXPECT_EQ(std::string(buf, got), " server\r\n");
    ASSERT_EQ(INET_ReadFile(buf, sizeof buf, &got), 1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(INET_SetFilePointer(-3, 2), 12);
    EXPECT_EQ(INET_SetFilePointer(-100, 1), -1);
    EXPECT_EQ(INET_WriteFile("x", 1), 0);  // opened for reading
    EXPECT_EQ(INET_CloseFile(), 1);
    // No file is open any more, so a second close gives 0.
    EXPECT_EQ(INET_CloseFile(), 0);

    // Both writes are appended in order, and the content is checked on the server only after the
    // close.
    ASSERT_EQ(INET_FTPOpenFile("written.txt", KRVINET_GENERIC_WRITE), 1);
    EXPECT_EQ(INET_WriteFile("abc", 3), 1);
    EXPECT_EQ(INET_WriteFile("def", 3), 1);
    EXPECT_EQ(INET_CloseFile(), 1);
    EXPECT_EQ(ReadFile(root_ + "/written.txt"), "abcdef");
    EXPECT_EQ(INET_FTPOpenFile("missing.txt", KRVINET_GENERIC_READ), 0);
    EXPECT_EQ(INET_GetError(0), 550);
}

// The outputs show what each flag does. 32 lists files, 64 lists folders, 16 drops the padding of
// folder names, 2 adds the size column, 4 the date and 8 the time.
TEST_F(Library, ListerFormatsEachFlag) {
    ConnectFtp();
    struct Case {
        int32_t flags;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {32, {"A.txt       ", "b.dat       ", "c.doc       "}},
        {64, {"[deeper]    "}},
        {64 + 16, {"[deeper]"}},
        {32 + 2, {"A.txt                1", "b.dat            70000", "c.doc                2"}},
    };
    for (const Case& c : cases) {
        // Each listing needs ReadDir_Init before ReadDir_Read and ReadDir_Close after it.
        // ReadDir_GetSortedFile returns 0 once every entry has been handed out.
        ASSERT_EQ(ReadDir_Init(), 0);
        EXPECT_EQ(ReadDir_Read(Counted("sub").bytes, Counted("*.*").bytes, c.flags),
                  static_cast<int32_t>(c.sorted.size()))
            << c.flags;
        std::vector<std::string> got;
        Counted out;
        while (ReadDir_GetSortedFile(out.bytes, 255))
            got.push_back(out.str());
        EXPECT_EQ(got, c.sorted) << c.flags;
        EXPECT_EQ(ReadDir_Close(), 0);
    }
    // Date and time: " DD.MM.YYYY" and " HH:MM" after the name.
    ReadDir_Init();
    ASSERT_EQ(ReadDir_Read(Counted("sub").bytes, Counted("c.doc").bytes, 32 + 4 + 8), 1);
    Counted out;
    ASSERT_EQ(ReadDir_GetFile(out.bytes, 255), 1);
    const std::string entry = out.str();
    // The 12 name columns, 11 for " DD.MM.YYYY" and 6 for " HH:MM" make 29. The dots fall at
    // 12+1+2=15 and 18, and the colon at 23+1+2=26.
    ASSERT_EQ(entry.size(), 12u + 11 + 6) << entry;
    EXPECT_EQ(entry[15], '.');
    EXPECT_EQ(entry[18], '.');
    EXPECT_EQ(entry[26], ':');
    EXPECT_EQ(ReadDir_GetFile(out.bytes, 255), 0);
    ReadDir_Close();
    // The masks in the order given, each over the whole folder.
    ReadDir_Init();
    // c.doc comes before A.txt even though A.txt sorts first, because the unsorted getter keeps
    // mask order.
    ASSERT_EQ(ReadDir_Read(Counted("sub").bytes, Counted("*.doc;*.TXT").bytes, 32 + 16), 2);
    ReadDir_GetFile(out.bytes, 255);
    EXPECT_EQ(out.str(), "c.doc       ");
    ReadDir_GetFile(out.bytes, 255);
    EXPECT_EQ(out.str(), "A.txt       ");
    ReadDir_Close();
}

// HTTP downloads return the number of bytes written. A failure returns -1, creates no local file,
// records the HTTP status of at least 400 as the code, and starts the text with "HTTP/1.1 "
// followed by the three digits.
TEST_F(Library, HttpDownloadCountsBytes) {
    ConnectHttp();
    const std::pair<std::string, int32_t> cases[] = {
        {"hello.txt", 15},  {"/sub/b.dat", 70000}, {"empty.txt", 0},
        {"status/404", -1}, {"status/500", -1},    {"missing.txt", -1},
    };
    for (const auto& [name, expected] : cases) {
        const std::string target = Local("http.out");
        // Removing the target first makes the existence check reflect this case only.
        std::filesystem::remove(target);
        EXPECT_EQ(INET_COPYFILE(Counted(name).bytes, Counted(target).bytes, 0, KRVINET_HTTP,
                                KRVINET_LOCAL),
                  expected)
            << name;
        EXPECT_EQ(std::filesystem::exists(target), expected >= 0) << name;
        if (expected < 0) {
            const int32_t code = INET_GetError(0);
            EXPECT_GE(code, 400) << name;
            EXPECT_EQ(ErrorText().substr(0, 9 + 3), "HTTP/1.1 " + std::to_string(code)) << name;
        }
    }
    EXPECT_EQ(ReadFile(Local("http.out")), "");
}

// FTP to FTP and Gopher to local both give -1 and create nothing.
TEST_F(Library, CopyCombinationsThatDoNothing) {
    ConnectFtp();
    EXPECT_EQ(INET_COPYFILE(Counted("hello.txt").bytes, Counted("copy.txt").bytes, 0, KRVINET_FTP,
                            KRVINET_FTP),
              -1);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/copy.txt"));
    EXPECT_EQ(INET_COPYFILE(Counted("hello.txt").bytes, Counted(Local("g")).bytes, 0,
                            KRVINET_GOPHER, KRVINET_LOCAL),
              -1);
    EXPECT_FALSE(std::filesystem::exists(Local("g")));
}

// Each request step returns 0. After them, FileSize gives the 15-byte body and ReadFile reads from
// its start, so asking for 5 bytes yields "Hello".
TEST_F(Library, HttpRequestReadsTheAnswer) {
    ConnectHttp();
    EXPECT_EQ(INET_HTTP_OpenRequest("hello.txt"), 0);
    EXPECT_EQ(INET_HTTP_AddRequestHeaders(), 0);
    EXPECT_EQ(INET_HTTP_SendRequest(), 0);
    EXPECT_EQ(INET_HTTP_QueryInfo(), 0);
    EXPECT_EQ(INET_FileSize(), 15);
    char buf[8];
    int32_t got = 0;
    ASSERT_EQ(INET_ReadFile(buf, 5, &got), 1);
    EXPECT_EQ(std::string(buf, got), "Hello");
    EXPECT_EQ(INET_CloseFile(), 1);
}

// cookie/set stores a cookie from its query, and cookie/check writes back the cookies the request
// carried. That is why the local file shows what was sent.
TEST_F(Library, CookiesRoundTrip) {
    ConnectHttp();
    const std::string base = "http://" + Http();
    // A cookie the server sets is sent back on the next request and seen by GetCookie.
    INET_COPYFILE(Counted("cookie/set?flavour=oat").bytes, Counted(Local("c")).bytes, 0,
                  KRVINET_HTTP, KRVINET_LOCAL);
    INET_COPYFILE(Counted("cookie/check").bytes, Counted(Local("c")).bytes, 0, KRVINET_HTTP,
                  KRVINET_LOCAL);
    EXPECT_EQ(ReadFile(Local("c")), "flavour=oat");
    // One the program sets is sent as well.
    const Counted url(base + "/page.htm");
    EXPECT_EQ(INET_HTTP_SetCookie(url.bytes, url.bytes,
                                  Counted("mine=1; expires=Fri, 01 Jan 2100 00:00:00 GMT").bytes),
              1);
    Counted out;
    ASSERT_EQ(INET_HTTP_GetCookie(url.bytes, url.bytes, out.bytes), 1);
    // Cookies come back joined by "; " in the order they were set.
    EXPECT_EQ(out.str(), "flavour=oat; mine=1");
    INET_COPYFILE(Counted("cookie/check").bytes, Counted(Local("c")).bytes, 0, KRVINET_HTTP,
                  KRVINET_LOCAL);
    EXPECT_EQ(ReadFile(Local("c")), "flavour=oat; mine=1");
    // Another host sees none of them.
    const Counted other("http://other.example/");
    EXPECT_EQ(INET_HTTP_GetCookie(other.bytes, other.bytes, out.bytes), 0);
    // The jar outlives the root and is the user's alone.
    INET_CLOSE();
    const std::string jar = Local("data/korvel/cookies.txt");
    struct stat st;
    ASSERT_EQ(::stat(jar.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(INET_OPEN("KORVEL", 1, nullptr, nullptr, 0), 0);
    ASSERT_EQ(INET_HTTP_GetCookie(url.bytes, url.bytes, out.bytes), 1);
    EXPECT_EQ(out.str(), "flavour=oat; mine=1");
}

// With a time-out of 1000 set, a stalled answer fails with the time-out code well before 10
// seconds. A 200 ms delay still delivers its 4 bytes.
TEST_F(Library, StalledServerTimesOut) {
    ConnectHttp();
    EXPECT_EQ(INET_SetTimeout(1000), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(INET_COPYFILE(Counted("stall").bytes, Counted(Local("s")).bytes, 0, KRVINET_HTTP,
                            KRVINET_LOCAL),
              -1);
    EXPECT_EQ(INET_GetError(0), KRVINET_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A slow answer within the time-out is fine.
    EXPECT_EQ(INET_COPYFILE(Counted("slow?ms=200").bytes, Counted(Local("s")).bytes, 0,
                            KRVINET_HTTP, KRVINET_LOCAL),
              4);
}

// With the abort flag set before the call, the 5000 ms transfer gives -1 and the cancelled code.
TEST_F(Library, AbortEndsATransferAtOnce) {
    ConnectHttp();
    INET_SetAbort(1);
    EXPECT_EQ(INET_COPYFILE(Counted("slow?ms=5000").bytes, Counted(Local("s")).bytes, 0,
                            KRVINET_HTTP, KRVINET_LOCAL),
              -1);
    // The flag is cleared here because TearDown does not reset it.
    INET_SetAbort(0);
    EXPECT_EQ(INET_GetError(0), KRVINET_ERR_CANCELLED);
}

// Without a connection every export fails, and none of them records an error code.
TEST_F(Library, ExportsWithoutAConnectionDoNothing) {
    Counted out;
    EXPECT_EQ(INET_FileExists("x"), 0);
    EXPECT_EQ(INET_DeleteFile(Counted("x").bytes), 0);
    EXPECT_EQ(INET_CreateDirectory(Counted("x").bytes), 0);
    EXPECT_EQ(INET_GetCurrentDirectory(out.bytes, 0), 0);
    EXPECT_EQ(INET_GetFile("x", Local("x").c_str(), 1), 0);
    EXPECT_EQ(INET_SetFilePointer(0, 0), -1);
    EXPECT_EQ(INET_GetError(0), 0);  // nothing recorded
}

}  // namespace
}  // namespace korvel
