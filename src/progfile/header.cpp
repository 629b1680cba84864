/*
 * Converts the 128-byte program header between its little-endian byte layout and ProgramHeader,
 * one field at a time at fixed offsets. It also unscrambles the header tail in place and packs and
 * unpacks DOS date-time words. Readers call UnscrambleHeaderTail before ParseHeader; writers call
 * SerializeHeader and then scramble the tail themselves. ParseHeader and SerializeHeader use the
 * same offsets with the same widths, and together they cover bytes 0x00..0x7F exactly once. A
 * round trip through the two therefore reproduces every byte.
 */
#include "progfile/header.h"

#include "common/bytes.h"
#include "progfile/scramble.h"

namespace korvel::progfile {

namespace {

// Field offsets. Everything else in the module goes through ProgramHeader.
enum : size_t {
    // Each offset's width is the gap to the next offset and must match the Load/Store width used
    // below. For example, kProcPresent 0x24 followed by kProcSize 0x26 leaves two bytes, handled
    // with LoadLE16 and StoreLE16.
    kMagic = 0x00,
    kRes04 = 0x04,
    kKind = 0x08,
    kFlags = 0x0C,
    kRes0D = 0x0D,
    kVersion = 0x10,
    kConst12 = 0x12,
    kCompileTime = 0x16,
    kRes1A = 0x1A,
    kCodeSize = 0x1C,
    kCodeOffset = 0x20,
    kProcPresent = 0x24,
    kProcSize = 0x26,
    kProcOffset = 0x2A,
    kNumericCount = 0x2E,
    kDataSize = 0x30,
    kDataOffset = 0x34,
    kStringCount = 0x38,
    kStringSize = 0x3A,
    kStringOffset = 0x3E,
    kRes42 = 0x42,
    kRes44 = 0x44,
    kRes48 = 0x48,
    kResCount = 0x4C,
    kResTableSize = 0x4E,
    kResTableOffset = 0x52,
    kLineInfo = 0x56,
    kRes57 = 0x57,
    kColorDepth = 0x58,
    kWidth = 0x5A,
    kHeight = 0x5C,
    kEntry = 0x5E,
    // kTarget at 0x60 starts the tail that may be scrambled (kHeaderTailOffset). Everything before
    // it stays plain, including the flag byte and the code size that supplies the key.
    kTarget = 0x60,
    kChainFlag = 0x61,
    kRes62 = 0x62,
    kRes63 = 0x63,
    kMultiInst = 0x64,
    kPlacement = 0x65,
    kWindowMode = 0x66,
    kFrameStyle = 0x67,
    kAbsScreen = 0x68,
    kCaption = 0x69,
    kSysMenu = 0x6A,
    kCaptionButtons = 0x6B,
    kStartColor = 0x6C,
    kUsesSound = 0x70,
    kRes71 = 0x71,
    kUsesInternet = 0x72,
    kPosMode = 0x73,
    kPosX = 0x74,
    kPosY = 0x76,
    kRes78 = 0x78,
};

}  // namespace

ProgramHeader ParseHeader(std::span<const uint8_t, kHeaderSize> raw) {
    const uint8_t* p = raw.data();
    ProgramHeader h;
    // Magic and kind are copied as four raw chars each, with no terminator.
    for (int i = 0; i < 4; ++i) {
        h.magic[i] = static_cast<char>(p[kMagic + i]);
        h.kind[i] = static_cast<char>(p[kKind + i]);
    }
    h.reserved_04 = LoadLE32(p + kRes04);
    h.scramble_flags = p[kFlags];
    for (int i = 0; i < 3; ++i) h.reserved_0d[i] = p[kRes0D + i];
    h.version = LoadLE16(p + kVersion);
    h.constant_12 = LoadLE32(p + kConst12);
    h.compile_time = LoadLE32(p + kCompileTime);
    h.reserved_1a = LoadLE16(p + kRes1A);
    h.code_size = LoadLE32(p + kCodeSize);
    h.code_offset = LoadLE32(p + kCodeOffset);
    h.procedure_present = LoadLE16(p + kProcPresent);
    h.procedure_size = LoadLE32(p + kProcSize);
    h.procedure_offset = LoadLE32(p + kProcOffset);
    h.numeric_count = LoadLE16(p + kNumericCount);
    h.data_size = LoadLE32(p + kDataSize);
    h.data_offset = LoadLE32(p + kDataOffset);
    h.string_count = LoadLE16(p + kStringCount);
    h.string_list_size = LoadLE32(p + kStringSize);
    h.string_list_offset = LoadLE32(p + kStringOffset);
    h.reserved_42 = LoadLE16(p + kRes42);
    h.reserved_44 = LoadLE32(p + kRes44);
    h.reserved_48 = LoadLE32(p + kRes48);
    h.resource_count = LoadLE16(p + kResCount);
    h.resource_table_size = LoadLE32(p + kResTableSize);
    h.resource_table_offset = LoadLE32(p + kResTableOffset);
    h.line_info = p[kLineInfo];
    h.reserved_57 = p[kRes57];
    h.color_depth = LoadLE16(p + kColorDepth);
    h.width = LoadLE16(p + kWidth);
    h.height = LoadLE16(p + kHeight);
    h.entry = LoadLE16(p + kEntry);
    h.target_system = p[kTarget];
    h.chain_flag = p[kChainFlag];
    h.reserved_62 = p[kRes62];
    h.reserved_63 = p[kRes63];
    h.multiple_instances = p[kMultiInst];
    h.placement_free = p[kPlacement];
    h.window_mode = p[kWindowMode];
    h.frame_style = p[kFrameStyle];
    h.absolute_screen = p[kAbsScreen];
    h.caption = p[kCaption];
    h.system_menu = p[kSysMenu];
    h.caption_buttons = p[kCaptionButtons];
    h.start_color = LoadLE32(p + kStartColor);
    h.uses_sound = p[kUsesSound];
    h.reserved_71 = p[kRes71];
    h.uses_internet = p[kUsesInternet];
    h.position_mode = p[kPosMode];
    // The window position is read as signed 16-bit values, so positions left of or above the
    // origin keep their sign.
    h.position_x = LoadLE16s(p + kPosX);
    h.position_y = LoadLE16s(p + kPosY);
    for (int i = 0; i < 8; ++i) h.reserved_78[i] = p[kRes78 + i];
    return h;
}

std::array<uint8_t, kHeaderSize> SerializeHeader(const ProgramHeader& h) {
    // Zero-initialised, although every byte from 0x00 to 0x7F is written below.
    std::array<uint8_t, kHeaderSize> raw{};
    uint8_t* p = raw.data();
    for (int i = 0; i < 4; ++i) {
        p[kMagic + i] = static_cast<uint8_t>(h.magic[i]);
        p[kKind + i] = static_cast<uint8_t>(h.kind[i]);
    }
    StoreLE32(p + kRes04, h.reserved_04);
    p[kFlags] = h.scramble_flags;
    for (int i = 0; i < 3; ++i) p[kRes0D + i] = h.reserved_0d[i];
    StoreLE16(p + kVersion, h.version);
    StoreLE32(p + kConst12, h.constant_12);
    StoreLE32(p + kCompileTime, h.compile_time);
    StoreLE16(p + kRes1A, h.reserved_1a);
    StoreLE32(p + kCodeSize, h.code_size);
    StoreLE32(p + kCodeOffset, h.code_offset);
    StoreLE16(p + kProcPresent, h.procedure_present);
    StoreLE32(p + kProcSize, h.procedure_size);
    StoreLE32(p + kProcOffset, h.procedure_offset);
    StoreLE16(p + kNumericCount, h.numeric_count);
    StoreLE32(p + kDataSize, h.data_size);
    StoreLE32(p + kDataOffset, h.data_offset);
    StoreLE16(p + kStringCount, h.string_count);
    StoreLE32(p + kStringSize, h.string_list_size);
    StoreLE32(p + kStringOffset, h.string_list_offset);
    StoreLE16(p + kRes42, h.reserved_42);
    StoreLE32(p + kRes44, h.reserved_44);
    StoreLE32(p + kRes48, h.reserved_48);
    StoreLE16(p + kResCount, h.resource_count);
    StoreLE32(p + kResTableSize, h.resource_table_size);
    StoreLE32(p + kResTableOffset, h.resource_table_offset);
    p[kLineInfo] = h.line_info;
    p[kRes57] = h.reserved_57;
    StoreLE16(p + kColorDepth, h.color_depth);
    StoreLE16(p + kWidth, h.width);
    StoreLE16(p + kHeight, h.height);
    StoreLE16(p + kEntry, h.entry);
    p[kTarget] = h.target_system;
    p[kChainFlag] = h.chain_flag;
    p[kRes62] = h.reserved_62;
    p[kRes63] = h.reserved_63;
    p[kMultiInst] = h.multiple_instances;
    p[kPlacement] = h.placement_free;
    p[kWindowMode] = h.window_mode;
    p[kFrameStyle] = h.frame_style;
    p[kAbsScreen] = h.absolute_screen;
    p[kCaption] = h.caption;
    p[kSysMenu] = h.system_menu;
    p[kCaptionButtons] = h.caption_buttons;
    StoreLE32(p + kStartColor, h.start_color);
    p[kUsesSound] = h.uses_sound;
    p[kRes71] = h.reserved_71;
    p[kUsesInternet] = h.uses_internet;
    p[kPosMode] = h.position_mode;
    // The conversion to uint16_t keeps the two's-complement bits, e.g. -10 is stored as 0xFFF6;
    // ParseHeader reads these fields back with LoadLE16s.
    StoreLE16(p + kPosX, static_cast<uint16_t>(h.position_x));
    StoreLE16(p + kPosY, static_cast<uint16_t>(h.position_y));
    for (int i = 0; i < 8; ++i) p[kRes78 + i] = h.reserved_78[i];
    return raw;
}

void UnscrambleHeaderTail(std::span<uint8_t, kHeaderSize> raw) {
    // Both the flag at 0x0C and the key byte at 0x1C lie before the tail, so they can be read
    // before unscrambling. Only the low byte of the little-endian code size is used as the key.
    if (raw[kFlags] & kScrambleHeaderTail) {
        Unscramble(raw.data() + kHeaderTailOffset, kHeaderTailSize, raw[kCodeSize]);
    }
}

uint32_t PackDosDateTime(const std::tm& t) {
    // The year is stored in 7 bits as an offset from 1980, so it is clamped to 0..127. Years
    // before 1980 become 1980, and years after 2107 become 2107.
    int year = t.tm_year + 1900 - 1980;
    if (year < 0) year = 0;
    if (year > 127) year = 127;
    // The date word has the day in bits 0-4, the month (1-12, from zero-based tm_mon) in bits 5-8
    // and the year offset in bits 9-15.
    uint32_t date = static_cast<uint32_t>((t.tm_mday & 0x1F) | (((t.tm_mon + 1) & 0x0F) << 5) |
                                          (year << 9));
    // Seconds are halved to fit 5 bits. For example, 14:35:47 gives 23 | 35<<5 | 14<<11 = 23 +
    // 1120 + 28672 = 0x7477, and UnpackDosDateTime turns it back into 14:35:46.
    uint32_t time = static_cast<uint32_t>(((t.tm_sec / 2) & 0x1F) | ((t.tm_min & 0x3F) << 5) |
                                          ((t.tm_hour & 0x1F) << 11));
    return (date << 16) | time;
}

std::tm UnpackDosDateTime(uint32_t packed) {
    // Value-initialised, so the fields not decoded here (tm_wday, tm_yday, tm_isdst) stay zero.
    std::tm t{};
    uint32_t date = packed >> 16;
    uint32_t time = packed & 0xFFFF;
    t.tm_mday = static_cast<int>(date & 0x1F);
    // The result is not normalised: a packed value of 0 gives tm_mday 0, tm_mon -1 and tm_year 80.
    t.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    t.tm_year = static_cast<int>(date >> 9) + 1980 - 1900;
    t.tm_sec = static_cast<int>(time & 0x1F) * 2;
    t.tm_min = static_cast<int>((time >> 5) & 0x3F);
    t.tm_hour = static_cast<int>(time >> 11);
    return t;
}

}  // namespace korvel::progfile
