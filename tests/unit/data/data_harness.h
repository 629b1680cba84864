// A test machine with the data commands, programs built with the byte-code builder, and
// a scratch directory that is the current directory while a test runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interp/harness.h"
#include "runtime/data/data.h"
#include "support/temp_dir.h"

namespace korvel::testing {

enum DataOpcode : int {
    kEnd = 9,
    kPicPath = 32,
    kSaveText = 39,
    kReadText = 55,
    kLet = 97,
    kReadArr = 123,
    kSaveArr = 124,
    kCopyFile = 145,
    kNew = 161,
    kExist = 206,
    kErase = 239,
    kRunError = 241,
    kReadIni = 268,
    kWriteIni = 269,
    kMkDir = 276,
    kChDir = 277,
    kGetDir = 278,
    kRmDir = 279,
    kRename = 280,
    kReadBlock = 295,
    kSaveBlock = 296,
    kCopyBlock = 297,
    kMoveBlock = 298,
    kFieldBase = 302,
    kPosition = 303,
    kReadIniNumber = 307,
};

// String literal operand, built with its final size reserved (see the interpreter tests).
inline Operand Text(std::string_view s) {
    Operand o;
    o.bytes.reserve(2 + s.size());
    o.bytes.push_back(0x80);
    o.bytes.push_back(static_cast<uint8_t>(s.size()));
    o.bytes.insert(o.bytes.end(), s.begin(), s.end());
    return o;
}

// A text field as the compiler names a whole one.
inline Operand TextArray(uint8_t n) {
    return Raw({0xD1, n});
}
inline Operand NewText(uint8_t n, int width, int count) {
    return Cat({TextArray(n), Int(0), Int(0), Int(width), Int(count)});
}
// A numeric field of one dimension (type 1 bytes, 4 longs).
inline Operand NewField(uint8_t n, int type, int size) {
    return Cat({WholeField(n), Int(type), Int(1), Int(size)});
}

class DataMachine : public TestMachine {
  public:
    DataMachine() {
        data::RegisterDataCommands(table);
        table.Attach(m);
        data::InstallDataState(m);
    }
    ~DataMachine() { data::ReleaseDataState(m); }

    // Element `index` (from base 1) of a text field.
    std::string Element(uint8_t field, uint32_t index) {
        const interp::TextField* f = interp::FindTextField(m, field);
        if (!f || !f->storage || index < 1 || index > f->count) return "<none>";
        const uint8_t* e = f->storage + static_cast<uint64_t>(index - 1) * (f->width + 1);
        return std::string(reinterpret_cast<const char*>(e + 1), e[0]);
    }
    std::vector<uint8_t> FieldBytes(uint8_t field) {
        const interp::NumericField* f = interp::FindNumericField(m, field);
        if (!f || !f->storage) return {};
        return std::vector<uint8_t>(f->storage.get(), f->storage.get() + f->storage_size);
    }
    std::string FieldText(uint8_t field) {
        std::vector<uint8_t> b = FieldBytes(field);
        return std::string(b.begin(), b.end());
    }
    // A byte field holding `bytes`, as NEW would make it (call after Load).
    void AddByteField(uint8_t number, std::string_view bytes) {
        auto f = std::make_unique<interp::NumericField>();
        f->number = number;
        f->type = 1;
        f->dims = 1;
        f->dim_size[0] = static_cast<uint32_t>(bytes.size());
        f->storage_size = bytes.size();
        f->storage.reset(new uint8_t[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), f->storage.get());
        m.values.AddNumericField(std::move(f));
    }
    int32_t LineCounter() const { return data::TransferCount(m); }
    uint32_t FileError() const { return m.err.file_error; }
};

// Makes a scratch directory the current directory for the life of the object.
class InScratchDir {
  public:
    InScratchDir() {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) saved_ = buf;
        if (::chdir(dir.path().c_str()) != 0) ADD_FAILURE() << "chdir failed";
    }
    ~InScratchDir() {
        if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
    }
    InScratchDir(const InScratchDir&) = delete;
    InScratchDir& operator=(const InScratchDir&) = delete;

    TempDir dir;
    std::string Read(const std::string& rel) const { return TempDir::Read(dir.file(rel)); }
    std::string Write(const std::string& rel, const std::string& bytes) const {
        return dir.Write(rel, bytes);
    }

  private:
    std::string saved_;
};

}  // namespace korvel::testing
