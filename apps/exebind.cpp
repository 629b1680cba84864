// exebind: binds a compiled Korvel ZQ program to a run-only interpreter, giving a
// stand-alone executable or a screen saver.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/codepage.h"
#include "common/version.h"
#include "exebind/exebind.h"
#include "progfile/writer.h"

namespace {

const char kUsage[] =
    "Usage: exebind [options] PROGRAM.KV4\n"
    "Binds a compiled Korvel ZQ program into a stand-alone executable.\n"
    "\n"
    "Options:\n"
    "  --info          show the program's header properties and remarks; build nothing\n"
    "  --saver         build a screen saver (PROGRAM.scr) on the korsaver stub\n"
    "  --name=TEXT     screen saver name, 32 characters at most\n"
    "                  (default \"Korvel Screen Saver\")\n"
    "  --stub=FILE     the stub to copy (default: kor4stub or korsaver beside exebind)\n"
    "  -o FILE         the output file (default: PROGRAM without extension, or\n"
    "                  PROGRAM.scr with --saver)\n"
    "  --help          this text\n"
    "  --version       the version and build date\n"
    "\n"
    "Chain files and programs of other versions are refused. Exit code 0 when the\n"
    "file was built (or --info could read it), 1 when it was refused or failed, 2 on a\n"
    "usage error.\n";

std::atomic<bool> g_abort{false};

void OnInterrupt(int) {
    g_abort = true;
}

std::string Beside(const char* name) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(name) : (self.parent_path() / name).string();
}

void PrintInfo(const korvel::exebind::Inspection& info) {
    for (const auto& [label, value] : korvel::exebind::InfoRows(info)) {
        std::printf("%s  %s\n", label.c_str(), value.c_str());
    }
    for (const auto& e : info.resources.entries()) {
        std::string name = korvel::Cp1252ToUtf8(e.name);
        std::printf("  %-18s\t%u\n", name.c_str(), e.size);
    }
    if (!info.remarks.empty()) {
        std::printf("%s\n", korvel::exebind::kRemarks);
        for (const auto& r : info.remarks)
            std::printf("  %s\n", r.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel::exebind;
    bool info_only = false, saver = false;
    std::string program, stub, output, name;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs(korvel::VersionText("exebind").c_str(), stdout);
            return 0;
        } else if (a == "--info") {
            info_only = true;
        } else if (a == "--saver") {
            saver = true;
        } else if (a.rfind("--name=", 0) == 0) {
            name = korvel::Utf8ToCp1252(a.substr(7));
        } else if (a.rfind("--stub=", 0) == 0) {
            stub = a.substr(7);
        } else if (a == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (a.rfind("-", 0) == 0 || !program.empty()) {
            std::fprintf(stderr, "exebind: unexpected argument %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            program = a;
        }
    }
    if (program.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (name.size() > kMaxSaverName) {
        std::fprintf(stderr, "exebind: the screen saver name has more than %zu characters\n",
                     kMaxSaverName);
        return 2;
    }

    Inspection info = InspectProgram(program);
    std::printf(" Project: %s\n", program.c_str());
    if (info.file_error) {
        std::fprintf(stderr, "File error: %s\n", FileErrorText(info.file_error).c_str());
        return 1;
    }
    PrintInfo(info);
    if (info_only) return info.compilation ? 0 : 1;
    if (!info.linkable) return 1;

    const Target target = saver ? Target::kScreenSaver : Target::kExecutable;
    BindRequest req;
    req.program_path = program;
    req.stub_path = stub.empty() ? Beside(saver ? "korsaver" : "kor4stub") : stub;
    req.output_path = output.empty() ? DefaultOutputPath(program, target) : output;
    req.target = target;
    req.saver_name = name;
    req.abort = &g_abort;
    req.free_space = korvel::progfile::FreeSpaceOf;
    req.status = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    BindResult r = Bind(req, info);
    if (!r.ok) {
        if (r.file_error) {
            std::fprintf(stderr, "File error: %s\n", r.message.c_str());
        } else {
            std::fprintf(stderr, " Error : %s\n", r.message.c_str());
        }
        return 1;
    }
    std::printf("%s\n", req.output_path.c_str());
    return 0;
}
