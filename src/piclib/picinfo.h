// What the picture tool knows about a picture file and a marked rectangle, apart from any
// window: the type from the file's first bytes, the facts the GET exports report, the
// decoded pixels of the formats our own readers handle, the initial-directory rule and the
// texts the clipboard commands produce. Kept free of Qt so the tests and the fuzzer reach
// it directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "progfile/source.h"
#include "runtime/graphics/pictures/picture.h"

namespace korvel::piclib {

// Type numbers as the GETPICTYP export reports them; 7 and 8 are names only (never the
// result of recognition), 9 and 10 are decoded by the toolkit's image readers.
enum PicType : int32_t {
    kTypeUnknown = 0,
    kTypeOs2Bitmap = 1,
    kTypeBitmap = 2,
    kTypeTarga = 3,
    kTypePcx = 4,
    kTypeGif = 5,
    kTypePhotoCd = 6,
    kTypeIcon = 7,
    kTypePhotoCdOverview = 8,
    kTypePng = 9,
    kTypeJpeg = 10,
};

const char* TypeName(int32_t type);
const char* DepthName(int32_t bits);

// The type from the file's first bytes (the first rule that matches wins); only the Photo
// CD signature at offset 2048 is read beyond them.
int32_t RecogniseType(progfile::ByteSource& source);

// The values the GET exports report for the last picture looked at.
struct PictureFacts {
    int32_t type = kTypeUnknown;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;  // bits per pixel of the file, not of the decoded rows
    int32_t length = 0;
};

struct LoadedPicture {
    PictureFacts facts;
    // Types 1 to 6 decoded by the runtime's readers; false for the others, and for files
    // whose data ends before a size could be read.
    bool decoded = false;
    pictures::Picture pixels;
};

// Recognises the picture and decodes types 1 to 6. Never fails: what cannot be read
// leaves `decoded` false.
LoadedPicture LoadPicture(progfile::ByteSource& source);

// The directory part SETINIPATH keeps of a path (Windows-1252, "\" separators).
std::string IniDirectory(std::string_view path);

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(Point a, Point b) { return a.x == b.x && a.y == b.y; }
};

// A rectangle marked in a picture of `width` × `height` pixels, corners in pixel
// coordinates (both inclusive). Every corner is kept inside the picture.
class Selection {
  public:
    void Reset(int32_t width, int32_t height);
    // Left button down: inside an existing rectangle it starts moving that rectangle,
    // elsewhere a new one at `p`.
    void Press(Point p);
    // Pointer moved with the left button held.
    void Drag(Point p);
    void Release();
    // Right button: the smaller values become the anchor.
    void Normalise();

    bool exists() const { return exists_; }
    bool marking() const { return marking_; }
    bool moving() const { return moving_; }
    Point anchor() const { return anchor_; }
    Point corner() const { return corner_; }
    Point lo() const;  // smaller x and smaller y of the two corners
    Point ru() const;  // larger x and larger y
    bool Contains(Point p) const;
    // Pixels covered, both corners included.
    int32_t width() const { return ru().x - lo().x + 1; }
    int32_t height() const { return ru().y - lo().y + 1; }

  private:
    Point Clamp(Point p) const;

    int32_t picture_width_ = 0;
    int32_t picture_height_ = 0;
    Point anchor_;
    Point corner_;
    Point grip_;  // where a move started, in picture coordinates
    bool exists_ = false;
    bool marking_ = false;
    bool moving_ = false;
};

// "x1,y1,x2,y2" of a rectangle, "x,y" of a single point or, with no rectangle, of the
// pointer.
std::string CoordinatesText(const Selection& selection, Point pointer);
// "r,g,b" of a 0x00RRGGBB colour.
std::string ColorText(uint32_t rgb);
// The path in upper case between single quotes (Windows-1252 in and out).
std::string PathText(std::string_view path);
// Brightness 0..100 as the coordinates box shows it.
int32_t Brightness(uint32_t rgb);
// The palette window's entry under a client point, -1 outside the 16 × 16 cells.
int32_t PaletteEntryAt(int32_t x, int32_t y);

inline constexpr int32_t kPaletteCellWidth = 18;
inline constexpr int32_t kPaletteCellHeight = 12;
inline constexpr int32_t kPaletteLeft = 2;
inline constexpr int32_t kPaletteTop = 3;

}  // namespace korvel::piclib
