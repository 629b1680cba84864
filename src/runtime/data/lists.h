// String lists: growable lists of texts of up to 255 characters, kept per list variable
// for the whole run. Elements sit in one vector per list, so appending and reading in
// order cost the same for the millionth element as for the first.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interp/component.h"
#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::data {

inline constexpr size_t kMaxListText = 255;

struct StringList {
    std::vector<std::string> items;
};

// Every list of a run by variable number; the machine reads and writes list[i] through it.
class ListRegistry final : public interp::ListStore {
  public:
    // Element `index` (the program's numbering); false when there is none. An index below
    // the field index base also sets error 423 with the stop flag.
    bool ReadEntry(interp::Machine& m, int list, uint32_t index, CountedString& out) override;
    // Replaces element `index`; error 423 when it does not exist.
    void StoreEntry(interp::Machine& m, int list, uint32_t index, std::string_view value) override;
    // Registers the list; error 421 when it exists and holds elements.
    void New(interp::Machine& m, int list) override;
    // Empties the list; error 420 when it was never created.
    void Dispose(interp::Machine& m, int list) override;

    // The list of that variable number; null (error 420 set) when it was never created.
    StringList* Find(interp::Machine& m, int list);
    void Clear() { lists_ = {}; }

  private:
    std::array<std::unique_ptr<StringList>, 256> lists_{};
};

// The lines of a loaded text file: a line ends at CR (with a following LF), at LF alone,
// or after 255 characters; a last line without a line end counts, a final line end adds
// no empty element.
void SplitFileLines(std::string_view bytes, std::vector<std::string>& out);
// The lines of pasted clipboard text: CR ends a line and the byte after it is skipped,
// the end of the text ends the last line (appended even when empty), codes 1..12 are
// dropped, a line is split after 255 characters.
void SplitClipboardText(std::string_view text, std::vector<std::string>& out);
// The list as clipboard text: every element followed by CR LF.
std::string ClipboardText(const StringList& list);

// The positions of `items` in the order of sorted listings: case ignored under the
// Windows-1252 rules, then bytes.
std::vector<uint32_t> OrderNoCase(const std::vector<std::string>& items);

// Writes the elements as CR LF lines to a new file at `host_path`: 0 or the file error.
uint32_t SaveListFile(const StringList& list, const std::string& host_path);

// Installs the registry as the machine's list store (with the data state) and frees it.
void InstallLists(interp::Machine& m);
void ReleaseLists(interp::Machine& m);

void RegisterListCommands(interp::DispatchTable& t);

}  // namespace korvel::data
