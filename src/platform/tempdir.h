// The per-user private directory for temporary files: the IDE's run file "KORANI.KV45",
// "NETFILE.TMP" of internet reads, what GETTEMPDIR reports, and the message-bus sockets.
//
// A shared, guessable name in a world-writable place invites another user to plant a
// symlink or a directory of their own there first. So the directory must be a real
// directory (checked without following a symlink), owned by us, with no access for group
// or others; if the well-known name fails that test we do not use it, and fall back to a
// fresh directory from mkdtemp, which nobody can have prepared.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvel::platform {

struct TempDirOptions {
    // $XDG_RUNTIME_DIR; empty when unset. Used only when it is an absolute path to a
    // directory owned by us with no group or other access, as that standard requires.
    std::string xdg_runtime_dir;
    // Where "korvel-<uid>" and the mkdtemp fallback go when the runtime directory is not
    // usable.
    std::string tmp_root = "/tmp";
    uid_t uid = 0;

    static TempDirOptions FromEnvironment();  // $XDG_RUNTIME_DIR, "/tmp", geteuid()
};

struct TempDirResult {
    std::string path;     // absolute, ends in '/'; empty when nothing could be made
    bool shared = false;  // the well-known name every process of this user agrees on
    int error = 0;        // errno of the last failure when `path` is empty
    std::string refused;  // candidates passed over and why, for a diagnostic line
};

// Tries "$XDG_RUNTIME_DIR/korvel/", then "<tmp_root>/korvel-<uid>/", creating the one
// that is missing with mode 0700; a candidate that exists but is a symlink, not a
// directory, not ours, or open to group or others is refused. When both are refused a
// fresh "<tmp_root>/korvel-<uid>-XXXXXX/" is made. Never changes a directory it did not
// create, except to give its owner (us) back rwx on a directory nobody else can enter.
TempDirResult PreparePrivateDir(const TempDirOptions& options);

// The process's temporary directory, prepared once from the environment and then kept,
// so a fallback directory stays the same for the whole run. Empty when none could be
// made.
const std::string& TempDir();

}  // namespace korvel::platform
