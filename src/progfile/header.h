// The fixed 128-byte program header at the start of every program (.KV4), chain (.KC4)
// and run file (KORANI.KV45). Fields are named after what they mean; the offsets are in
// the comments and in header.cpp, the one place that knows them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>

namespace korvel::progfile {

inline constexpr size_t kHeaderSize = 128;
inline constexpr size_t kHeaderTailOffset = 0x60;  // 0x60..0x7F may be scrambled
inline constexpr size_t kHeaderTailSize = 32;

// Readers refuse blocks of these sizes or larger.
inline constexpr uint32_t kMaxDataSize = 65520;   // numeric variable block
inline constexpr uint32_t kMaxCodeSize = 200000;  // main code segment
// Largest window side a program may ask for, in pixels: a window's buffers are made at
// full size, so a larger claim would only exhaust memory. The compiler refuses a larger
// SCREEN and the interpreters refuse to load a program whose header asks for one.
inline constexpr uint32_t kMaxWindowSide = 16384;

// Scramble flag bits (header 0x0C).
inline constexpr uint8_t kScrambleHeaderTail = 0x01;
inline constexpr uint8_t kScrambleResourceTable = 0x02;
inline constexpr uint8_t kScrambleStrings = 0x04;
inline constexpr uint8_t kScrambleCode = 0x08;

inline constexpr uint16_t kFormatVersion = 0x0400;

// Window modes (0x66).
inline constexpr uint8_t kWindowFullScreen = 0;
inline constexpr uint8_t kWindowNormal = 1;
// Any value >= 2: a window the size of the whole display.

// Start colour "none" (0x6C).
inline constexpr uint32_t kNoStartColor = 0xFFFFFFFF;

struct ProgramHeader {
    std::array<char, 4> magic{'K', 'O', 'R', 'V'};  // 0x00
    uint32_t reserved_04 = 0;                        // 0x04
    std::array<char, 4> kind{'P', 'R', 'O', 'G'};   // 0x08 "PROG" or "CHNX"
    uint8_t scramble_flags = 0x07;                   // 0x0C
    std::array<uint8_t, 3> reserved_0d{0xBB, 0xCC, 0x01};  // 0x0D
    uint16_t version = kFormatVersion;               // 0x10
    uint32_t constant_12 = 0x0000AFFE;               // 0x12
    uint32_t compile_time = 0;                       // 0x16 DOS packed: date high, time low
    uint16_t reserved_1a = 1;                        // 0x1A
    uint32_t code_size = 0;                          // 0x1C main code segment size
    uint32_t code_offset = 0;                        // 0x20
    uint16_t procedure_present = 0;                  // 0x24
    uint32_t procedure_size = 0;                     // 0x26
    uint32_t procedure_offset = 0;                   // 0x2A
    uint16_t numeric_count = 0;                      // 0x2E
    uint32_t data_size = 0;                          // 0x30 = 4 * numeric_count
    uint32_t data_offset = 0x80;                     // 0x34
    uint16_t string_count = 0;                       // 0x38
    uint32_t string_list_size = 0;                   // 0x3A
    uint32_t string_list_offset = 0;                 // 0x3E
    uint16_t reserved_42 = 0;                        // 0x42
    uint32_t reserved_44 = 0;                        // 0x44
    uint32_t reserved_48 = 0;                        // 0x48
    uint16_t resource_count = 0;                     // 0x4C
    uint32_t resource_table_size = 0;                // 0x4E
    uint32_t resource_table_offset = 0;              // 0x52
    uint8_t line_info = 0;                           // 0x56
    uint8_t reserved_57 = 0;                         // 0x57
    uint16_t color_depth = 0;                        // 0x58
    uint16_t width = 640;                            // 0x5A client width
    uint16_t height = 480;                           // 0x5C client height
    uint16_t entry = 0;                              // 0x5E first instruction, main code segment
    // Header tail, 0x60..0x7F.
    uint8_t target_system = 1;                       // 0x60 1 = Windows
    uint8_t chain_flag = 0;                          // 0x61
    uint8_t reserved_62 = 0;                         // 0x62
    uint8_t reserved_63 = 0;                         // 0x63
    uint8_t multiple_instances = 1;                  // 0x64
    uint8_t placement_free = 0;                      // 0x65
    uint8_t window_mode = kWindowNormal;             // 0x66
    uint8_t frame_style = 2;                         // 0x67
    uint8_t absolute_screen = 0;                     // 0x68
    uint8_t caption = 1;                             // 0x69
    uint8_t system_menu = 1;                         // 0x6A
    uint8_t caption_buttons = 0;                     // 0x6B bit 0 minimize, bit 1 maximize
    uint32_t start_color = kNoStartColor;            // 0x6C 0x00BBGGRR
    uint8_t uses_sound = 0;                          // 0x70
    uint8_t reserved_71 = 0;                         // 0x71
    uint8_t uses_internet = 0;                       // 0x72
    uint8_t position_mode = 0;                       // 0x73 0 centred, 2 fixed, other: system
    int16_t position_x = 0;                          // 0x74
    int16_t position_y = 0;                          // 0x76
    std::array<uint8_t, 8> reserved_78{};            // 0x78

    bool HasKorvMagic() const { return magic == std::array<char, 4>{'K', 'O', 'R', 'V'}; }
    bool IsProgramKind() const { return kind == std::array<char, 4>{'P', 'R', 'O', 'G'}; }
    bool IsChainKind() const { return kind == std::array<char, 4>{'C', 'H', 'N', 'X'}; }
};

// Decodes a header whose tail is already plain (the caller unscrambles it first).
ProgramHeader ParseHeader(std::span<const uint8_t, kHeaderSize> raw);
// Encodes the header plainly; the caller scrambles the tail when the flags ask for it.
std::array<uint8_t, kHeaderSize> SerializeHeader(const ProgramHeader& header);

// Unscrambles the tail of a raw header in place when its flag bit 0 is set; the key is
// the low byte of the code size at 0x1C, which is never scrambled.
void UnscrambleHeaderTail(std::span<uint8_t, kHeaderSize> raw);

// DOS packed date and time: high word date (day, month, year-1980), low word time
// (seconds/2, minutes, hours).
uint32_t PackDosDateTime(const std::tm& local);
std::tm UnpackDosDateTime(uint32_t packed);

}  // namespace korvel::progfile
