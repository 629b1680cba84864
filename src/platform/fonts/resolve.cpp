// Typeface names to font files: our substitution table first, fontconfig after it.
#include <ft2build.h>
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/codepage.h"
#include "platform/fonts/internal.h"

namespace korvel::platform {

using fonts_detail::FaceRecord;
using fonts_detail::Lib;
using fonts_detail::RasterAlias;
using fonts_detail::ResolvedFace;

namespace {

// Windows names and the installed families to try, best first. The last family of a row is
// taken whatever fontconfig makes of it, so every row ends in a generic name. Fontconfig's
// own alias rules would find most of these too, but not the raster fonts, and we do not
// want the answer to depend on which configuration files a distribution ships.
struct Substitute {
    std::string_view windows_name;
    std::array<const char*, 3> families;
    RasterAlias alias;  // zero: an outline font
};

constexpr Substitute kSubstitutes[] = {
    {"ARIAL", {"Liberation Sans", "Arimo", "sans-serif"}, {}},
    {"HELVETICA", {"Liberation Sans", "Arimo", "sans-serif"}, {}},
    {"MS SANS SERIF", {"Liberation Sans", "Arimo", "sans-serif"}, {}},
    {"ARIAL NARROW", {"Liberation Sans Narrow", "sans-serif", nullptr}, {}},
    {"TIMES NEW ROMAN", {"Liberation Serif", "Tinos", "serif"}, {}},
    {"TIMES", {"Liberation Serif", "Tinos", "serif"}, {}},
    {"COURIER NEW", {"Liberation Mono", "Cousine", "monospace"}, {}},
    {"COURIER", {"Liberation Mono", "Cousine", "monospace"}, {}},
    {"VERDANA", {"DejaVu Sans", "sans-serif", nullptr}, {}},
    {"TAHOMA", {"DejaVu Sans", "sans-serif", nullptr}, {}},
    {"LUCIDA CONSOLE", {"DejaVu Sans Mono", "monospace", nullptr}, {}},
    {"FIXEDSYS", {"DejaVu Sans Mono", "Liberation Mono", "monospace"}, {15, 8}},
    {"SYSTEM", {"DejaVu Sans Mono", "Liberation Mono", "monospace"}, {16, 8}},
    {"TERMINAL", {"DejaVu Sans Mono", "Liberation Mono", "monospace"}, {12, 8}},
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool SameFamily(FcPattern* font, const char* family) {
    FcChar8* name = nullptr;
    for (int n = 0; Lib().FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        if (Lib().FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0)
            return true;
    }
    return false;
}

}  // namespace

FontLibrary::State::State() {
    if (fonts_detail::OpenFontLibs() == nullptr) return;
    if (Lib().FT_Init_FreeType(&ft) != 0) ft = nullptr;
    fc = Lib().FcInitLoadConfigAndFonts();
}

FontLibrary::State::~State() {
    for (auto& [key, record] : faces) {
        if (record->face) Lib().FT_Done_Face(record->face);
    }
    faces.clear();
    if (ft) Lib().FT_Done_FreeType(ft);
    if (fc) Lib().FcConfigDestroy(fc);
}

FaceRecord* FontLibrary::State::Open(const std::string& file, int index) {
    if (!ft || file.empty()) return nullptr;
    const std::string key = file + "#" + std::to_string(index);
    if (auto it = faces.find(key); it != faces.end()) return it->second.get();

    auto record = std::make_unique<FaceRecord>();
    FT_Face face = nullptr;
    if (Lib().FT_New_Face(ft, file.c_str(), index, &face) != 0) face = nullptr;
    // Bitmap-only faces cannot be scaled, slanted or rotated; treat them as unusable so the
    // caller moves on to the next candidate.
    if (face && !FT_IS_SCALABLE(face)) {
        Lib().FT_Done_Face(face);
        face = nullptr;
    }
    if (face) {
        if (Lib().FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 &&
            Lib().FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) {
            record->symbol_cmap = true;
        }
        record->face = face;
        record->design = fonts_detail::MeasureFace(face);
    }
    FaceRecord* result = face ? record.get() : nullptr;
    faces.emplace(key, std::move(record));
    return result;
}

std::optional<ResolvedFace> FontLibrary::State::Match(const char* family, int weight, bool italic,
                                                      bool accept_any) {
    if (!fc) return std::nullopt;
    FcPattern* pattern = Lib().FcPatternCreate();
    if (!pattern) return std::nullopt;
    Lib().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    Lib().FcPatternAddInteger(pattern, FC_WEIGHT, Lib().FcWeightFromOpenType(weight));
    Lib().FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    Lib().FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    Lib().FcConfigSubstitute(fc, pattern, FcMatchPattern);
    Lib().FcDefaultSubstitute(pattern);

    std::optional<ResolvedFace> found;
    FcResult result = FcResultNoMatch;
    FcFontSet* set = Lib().FcFontSort(fc, pattern, FcFalse, nullptr, &result);
    for (int i = 0; set && i < set->nfont && !found; ++i) {
        FcPattern* font = set->fonts[i];
        FcBool scalable = FcTrue;
        Lib().FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
        FcChar8* file = nullptr;
        if (!scalable || Lib().FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        // A named family that is not installed: the best scalable match belongs to some
        // other family, and the caller should try its next candidate instead.
        if (!accept_any && !SameFamily(font, family)) break;
        int index = 0;
        Lib().FcPatternGetInteger(font, FC_INDEX, 0, &index);
        if (!Open(reinterpret_cast<const char*>(file), index)) continue;

        ResolvedFace face;
        face.file = reinterpret_cast<const char*>(file);
        face.index = index;
        FcChar8* name = nullptr;
        if (Lib().FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch) {
            face.family = reinterpret_cast<const char*>(name);
        }
        int fc_weight = FC_WEIGHT_REGULAR;
        Lib().FcPatternGetInteger(font, FC_WEIGHT, 0, &fc_weight);
        face.bold_face = fc_weight >= FC_WEIGHT_DEMIBOLD;
        int slant = FC_SLANT_ROMAN;
        Lib().FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        face.italic_face = slant != FC_SLANT_ROMAN;
        found = std::move(face);
    }
    if (set) Lib().FcFontSetDestroy(set);
    Lib().FcPatternDestroy(pattern);
    return found;
}

ResolvedFace FontLibrary::State::Resolve(std::string_view cp1252_name, int weight, bool italic) {
    const std::string upper = AnsiUpper(Trim(cp1252_name));
    // Fontconfig picks among at most a regular and a bold face, so requests that differ
    // only within those bands share one resolution.
    const bool bold = weight >= 600;
    const std::string key = upper + (bold ? "|B" : "|N") + (italic ? "I" : "R");
    if (auto it = resolved.find(key); it != resolved.end()) return it->second;

    const Substitute* substitute = nullptr;
    for (const Substitute& s : kSubstitutes) {
        if (s.windows_name == upper) substitute = &s;
    }

    std::vector<std::string> families;
    if (substitute) {
        for (const char* f : substitute->families) {
            if (f) families.emplace_back(f);
        }
    } else if (!upper.empty()) {
        families.push_back(Cp1252ToUtf8(Trim(cp1252_name)));
    } else {
        families.emplace_back("sans-serif");
    }

    std::optional<ResolvedFace> face;
    for (size_t i = 0; i < families.size() && !face; ++i) {
        face = Match(families[i].c_str(), weight, italic, i + 1 == families.size());
    }
    // The system's fontconfig could not even produce its default: any scalable face will do.
    if (!face) face = Match("sans-serif", weight, italic, true);

    ResolvedFace chosen = face.value_or(ResolvedFace{});
    if (substitute && substitute->alias.cell_height > 0) chosen.alias = substitute->alias;
    resolved.emplace(key, chosen);
    return chosen;
}

// FreeType and fontconfig start with the first font: reading fontconfig's configuration
// and caches costs more than a short program without text takes to run.
FontLibrary::FontLibrary() = default;
FontLibrary::~FontLibrary() = default;

std::string FontLibraryVersions() {
    const fonts_detail::FontLibs* libs = fonts_detail::OpenFontLibs();
    if (libs == nullptr) return "FreeType and fontconfig (not available)";
    const int fc = libs->FcGetVersion();
    return "FreeType " + std::to_string(FREETYPE_MAJOR) + "." + std::to_string(FREETYPE_MINOR) +
           "." + std::to_string(FREETYPE_PATCH) + ", fontconfig " + std::to_string(fc / 10000) +
           "." + std::to_string(fc / 100 % 100) + "." + std::to_string(fc % 100);
}

}  // namespace korvel::platform
