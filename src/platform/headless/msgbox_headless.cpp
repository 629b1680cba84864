/*
 * Writes each message box request as one log line, to the given stream or else to standard error,
 * and answers it from a queue of scripted answers. Once that queue is empty it falls back to
 * DefaultAnswer.
 */
#include <cstdio>
#include <ostream>

#include "common/codepage.h"
#include "platform/msgbox.h"

namespace korvel::platform {

namespace {

// Line breaks become the two characters '\' 'n' so a box never spans lines of the log.
void AppendOneLine(std::string& out, std::string_view ansi) {
    // Conversion comes first, so the checks below see UTF-8 bytes. CR and LF are single bytes
    // there and never occur inside a multibyte sequence.
    std::string utf8 = Cp1252ToUtf8(ansi);
    for (size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (c == '\r' || c == '\n') {
            out += "\\n";
            // A CR LF pair yields one "\n", not two: for "a\r\nb" the CR writes the escape and the
            // LF is skipped.
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string FormatHeadlessMessageBox(const MessageBoxRequest& request) {
    std::string line = "[MessageBox] ";
    AppendOneLine(line, request.title);
    line += ": ";
    AppendOneLine(line, request.text);
    return line;
}

HeadlessMessageBox::HeadlessMessageBox() : out_(nullptr) {}

HeadlessMessageBox::HeadlessMessageBox(std::ostream& out) : out_(&out) {}

int HeadlessMessageBox::Show(const MessageBoxRequest& request) {
    const std::string line = FormatHeadlessMessageBox(request) + '\n';
    if (out_ != nullptr) {
        *out_ << line;
        out_->flush();
    } else {
        std::fputs(line.c_str(), stderr);
    }
    // Each shown box consumes one queued answer, in order; with none left, the request's default
    // is returned.
    if (answers_.empty()) return DefaultAnswer(request);
    int id = answers_.front();
    answers_.pop_front();
    return id;
}

}  // namespace korvel::platform
