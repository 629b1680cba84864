// What a program asks of the desktop beside its window: the clipboard's text and the
// open/save file dialog. The window system back ends answer both (see display.h); this
// header holds what they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::platform {

// One file dialog. Texts are UTF-8; paths are host paths.
struct FileDialogRequest {
    bool save = false;
    std::string title;
    std::string directory;  // the folder shown first; empty for the current one
    std::string file_name;  // the name proposed in it
    // Choices of the type list: a description and its patterns ("*.txt;*.doc").
    std::vector<std::pair<std::string, std::string>> filters;
    std::string default_extension;  // without the dot
};

// The dialog tools a desktop may offer, found on PATH, in the order they are tried.
enum class DialogTool { kNone, kZenity, kKdialog };
DialogTool FindDialogTool();

// The command line that shows `request` with `tool` (argv, the tool's name first).
std::vector<std::string> DialogCommand(DialogTool tool, const FileDialogRequest& request);

// Shows the dialog with the desktop's tool and waits for it. The chosen host path, or
// nullopt when the user cancelled; `shown` is false when no tool could be started.
std::optional<std::string> RunDesktopFileDialog(const FileDialogRequest& request, bool& shown);

// The clipboard holds text with Windows line ends, the form programs put there and expect
// back; Linux applications offer LF alone, which becomes CR LF here.
std::string ClipboardLineEnds(std::string_view text);

}  // namespace korvel::platform
