// Windows paths as programs write them, and host paths as Linux wants them.
//
// Programs were written for Windows: they build names like "DATA\Scores.TXT" or
// "C:\GAMES\HI.DAT" in Windows-1252, in whatever letter case the author typed, and expect
// the file system to ignore case. MapPath turns such a name into a host (UTF-8) path;
// ToWindowsPath goes the other way for the few places that hand a host path to a program
// (GETDIR, GETTEMPDIR, file selectors).
//
// Drives: every drive letter maps to "/" unless the environment variable
// KORVEL_DRIVE_<X> (X upper case) names a host directory for it, e.g.
// KORVEL_DRIVE_D=/media/cdrom. We keep no per-drive current directory: the current
// directory belongs to the drive whose root contains it (see DriveOfHostPath), and a
// drive-relative name such as "D:FILE" means "D:\FILE" for any other drive.
#pragma once

#include <string>
#include <string_view>

namespace korvel::platform {

// Host directory of drive `letter` ('A'..'Z', either case): $KORVEL_DRIVE_<X> when set
// and not empty, else "/".
std::string DriveRoot(char letter);

// The drive letter a host path lies on: the overridden drive with the longest root that
// contains the path, else the first drive from C on (then A, B) that maps to "/".
// Relative paths are taken relative to the current directory.
char DriveOfHostPath(std::string_view host_path);

// Program path (Windows-1252, '\' or '/' separators, optional drive) -> host path
// (UTF-8).
//  - "X:\..." and "\..." are absolute on drive X / the current drive; "X:name" is
//    relative to the current directory when X is the current drive, else to X's root.
//  - Relative paths stay relative, so the host resolves them against the current
//    directory exactly as Windows would.
//  - Runs of separators count as one; "." and ".." are resolved by name, as Windows
//    does, before touching the disk; ".." at a root stays at the root.
//  - A trailing separator is kept.
//  - "\\server\share\..." (UNC) comes back as "//server/share/..." and is not resolved
//    further; it only works where the host happens to mount such a path.
//  - When the path does not exist as spelled, each existing component is matched
//    case-insensitively under the Windows-1252 case rules; an exact match wins, and among
//    several case-insensitive matches the first in byte order. Components from the first
//    one that does not exist on keep their spelling, so the result can be created.
//  - The empty path maps to the empty string (callers report "file not found").
std::string MapPath(std::string_view ansi_path);

// Host path (UTF-8) -> the form a program expects (Windows-1252). Absolute paths get the
// drive letter and backslashes ("/home/ann" -> "C:\home\ann", "/" -> "C:\"), because
// programs split returned paths at "\" (GETFILEPATH knows no other separator). Relative
// paths only get backslashes. Characters outside Windows-1252 become '?'.
std::string ToWindowsPath(std::string_view host_path);

// Name parts of a program path, as the program-visible functions define them. All work
// on Windows-1252 text and return a view into `path`.
//
// The name after the last '\', '/' or ':' (how linked resources are looked up).
std::string_view SplitName(std::string_view path);
// GETFILENAME: after the last '\' or '/'; with neither, after the last ':'; else all.
std::string_view FileNamePart(std::string_view path);
// GETFILEPATH: up to and including the last '\'; with none, up to and including the
// last ':'; else empty. '/' is not a separator here: programs rely on that.
std::string_view DirectoryPart(std::string_view path);
// GETFILEEXT: from the last '.' (included) to the end, else empty. The dot may lie in a
// directory name; separators are deliberately not looked for.
std::string_view ExtensionPart(std::string_view path);

}  // namespace korvel::platform
