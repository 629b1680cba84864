// Paths shortened for narrow places (the compile box, the system information): folders
// after the first are replaced by one ".." marker until the path fits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::ide {

// Always exactly `width` characters: shortened as needed, then padded with blanks.
// "C:\A\B\C\F.KVT" at width 14 becomes "C:\..\C\F.KVT ". Both separators count; the
// marker uses the one the path uses. When the name part alone is too long, its end is
// kept behind "..".
std::string ShortenPath(std::string_view path, size_t width);

}  // namespace korvel::ide
