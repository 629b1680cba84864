// The release number and build date every binary reports with --version.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// "MAJOR.MINOR.PATCH", the version the build system gives the project.
std::string_view VersionNumber();

// The day this library was compiled, as YYYY-MM-DD.
std::string_view BuildDate();

// "PROGRAM (Korvel ZQ) VERSION, built DATE" and a line end: the first line of --version.
std::string VersionText(std::string_view program);

// A date in the form of the preprocessor's __DATE__ ("Mmm dd yyyy", the day padded with
// a blank) as YYYY-MM-DD; empty when the text has another form.
std::string IsoDateFromCompilerDate(std::string_view date);

}  // namespace korvel
