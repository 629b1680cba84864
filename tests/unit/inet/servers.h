// The FTP and HTTP test servers (tests/fixtures/inet/servers.py) on loopback, started
// over a scratch folder and stopped again; tests skip when pyftpdlib is missing.
#pragma once

#include <string>

namespace korvel::testing {

class TestServers {
  public:
    // Starts both servers over `root`; false with `problem` set when they cannot run,
    // `missing` set when only pyftpdlib is lacking.
    bool Start(const std::string& root, std::string& problem, bool& missing);
    void Stop();
    ~TestServers() { Stop(); }

    int ftp_port() const { return ftp_port_; }
    int http_port() const { return http_port_; }

  private:
    int pid_ = -1;
    int to_child_ = -1;
    int ftp_port_ = 0;
    int http_port_ = 0;
};

// A fresh folder under the private temporary area; removed by RemoveTree.
std::string MakeScratchFolder(const char* tag);
void RemoveTree(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace korvel::testing
