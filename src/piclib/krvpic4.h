/* libkrvpic4: the picture tool behind a small C export table.
 *
 * A file selector with a live preview, a viewer in which a rectangle is marked and moved,
 * a palette window and a coordinates box; the clipboard commands put coordinates, colours
 * or the picture's path there as text ready to paste into a program. Callers bind by name
 * (dlsym) or through the ordinal table KrvPic_Ordinals (the IDE uses 1, 2, 3 and 9).
 *
 * Counted strings are a length byte followed by up to 255 characters (Windows-1252). A
 * parent window is the caller's QWidget* or null. The library uses the caller's
 * QApplication when there is one and makes its own otherwise; it must be called on the
 * thread that runs the application's events. */
#ifndef KORVEL_PICLIB_KRVPIC4_H
#define KORVEL_PICLIB_KRVPIC4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KrvPicPoint {
    int32_t x;
    int32_t y;
} KrvPicPoint;

/* Show the interpreter's saved background buffer ("BUFFER.TMP" in the private temporary
 * directory) in the viewer; returns 0 once the viewer closes. While the viewer of another
 * call is open this only raises it and returns at once. -1 when the process runs a Qt
 * application without widgets, where no window can be made. */
int32_t SHOWBUFFER(void* parent);
/* The file selector, then the chosen picture in the viewer; as SHOWBUFFER otherwise. */
int32_t SHOWPICTURE(void* parent);
/* Sets the selector's initial directory from a path (counted string). */
int32_t SETINIPATH(const uint8_t* path);
/* The last picture's width, height, colour depth in bits, type number, file length. */
int32_t GETPICPIX(void);
int32_t GETPICLINES(void);
int32_t GETPICAUFLSG(void);
int32_t GETPICTYP(void);
int32_t GETPICFLEN(void);
/* Copies the initial directory (counted string, at most max_length characters); returns
 * the characters copied. */
int32_t GETINIPATH(uint8_t* out, int32_t max_length);
/* The marked rectangle's upper-left and lower-right corners, whatever way it was drawn. */
int32_t GETPOINTLO(KrvPicPoint* out);
int32_t GETPOINTRU(KrvPicPoint* out);
int32_t SORTPAL(void);

/* Ordinal n is entry n; unassigned ordinals (0, 12 to 19) hold nulls. */
#define KRVPIC_ORDINALS 21
typedef struct KrvPicOrdinal {
    const char* name;
    void* address;
} KrvPicOrdinal;
extern const KrvPicOrdinal KrvPic_Ordinals[KRVPIC_ORDINALS];

#ifdef __cplusplus
}
#endif

#endif
