// The ordinal table callers bind by: it also pulls every export out of the static library
// into the shared one.
#include "piclib/krvpic4.h"

#define KRVPIC_ENTRY(f) \
    { #f, reinterpret_cast < void*>(&f) }

extern "C" const KrvPicOrdinal KrvPic_Ordinals[KRVPIC_ORDINALS] = {
    {nullptr, nullptr},         KRVPIC_ENTRY(SHOWBUFFER), KRVPIC_ENTRY(SHOWPICTURE),
    KRVPIC_ENTRY(SETINIPATH),   KRVPIC_ENTRY(GETPICPIX),  KRVPIC_ENTRY(GETPICLINES),
    KRVPIC_ENTRY(GETPICAUFLSG), KRVPIC_ENTRY(GETPICTYP),  KRVPIC_ENTRY(GETPICFLEN),
    KRVPIC_ENTRY(GETINIPATH),   KRVPIC_ENTRY(GETPOINTLO), KRVPIC_ENTRY(GETPOINTRU),
    {nullptr, nullptr},         {nullptr, nullptr},       {nullptr, nullptr},
    {nullptr, nullptr},         {nullptr, nullptr},       {nullptr, nullptr},
    {nullptr, nullptr},         {nullptr, nullptr},       KRVPIC_ENTRY(SORTPAL),
};
