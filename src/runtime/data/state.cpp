/*
 * Holds the data component's per-machine state and the helpers that data commands share.
 * InstallDataState creates the state, points the LINCTR system variable at the transfer count and
 * installs the list and database stores; ReleaseDataState undoes these steps before resetting the
 * state. Commands read names through ReadName or ReadPrefixedName and write numeric and text
 * results through StoreResult and StoreText, which set the stop flag for failed element stores.
 * Accessors taking a const machine return defaults when there is no state, while State requires
 * one.
 */
#include "runtime/data/state.h"

#include <cassert>
#include <memory>

#include "common/bytes.h"
#include "interp/component.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "progfile/operand_kinds.h"
#include "progfile/sysvars.h"

namespace korvel::data {

using interp::Machine;
using progfile::OperandKind;
using progfile::SysVar;

namespace {

// The longest name PrefixedName returns: with a 200-character prefix and a 100-character name,
// only the first 55 characters of the name are kept.
constexpr size_t kMaxName = 255;

// A field element counts as a float target only when its field is found and has type 5; an unknown
// field gives false, so the integer bits are stored.
bool IsFloatTarget(Machine& m, const interp::Ref& ref) {
    switch (ref.kind) {
        case OperandKind::kGlobalFloat:
        case OperandKind::kFrameFloat:
            return true;
        case OperandKind::kFieldElement: {
            const interp::NumericField* f = interp::FindNumericField(m, ref.number);
            return f && f->type == 5;
        }
        default:
            return false;
    }
}

}  // namespace

// Only valid between InstallDataState and ReleaseDataState.
DataState& State(Machine& m) {
    assert(m.data && "InstallDataState creates the data state");
    return *m.data.get();
}

void InstallDataState(Machine& m) {
    m.data.Create();
    // LINCTR is this component's to answer.
    m.system_variables[static_cast<size_t>(SysVar::LINCTR)] = [](Machine& mm) {
        return TransferCount(mm);
    };
    InstallLists(m);
    InstallDatabases(m);
}

void ReleaseDataState(Machine& m) {
    // Runs before m.data.Reset() so that ReleaseLists still finds the state and clears its lists.
    ReleaseLists(m);
    ReleaseDatabases(m);
    m.data.Reset();
    m.system_variables[static_cast<size_t>(SysVar::LINCTR)] = nullptr;
}

namespace {

class DataComponent final : public interp::Component {
  public:
    void RegisterCommands(interp::DispatchTable& table) override { RegisterDataCommands(table); }
    void Install(Machine& m) override { InstallDataState(m); }
    void Release(Machine& m) override { ReleaseDataState(m); }
};

}  // namespace

std::unique_ptr<interp::Component> MakeDataComponent() {
    return std::make_unique<DataComponent>();
}

int32_t TransferCount(const Machine& m) {
    return m.data ? m.data->transfer_count : 0;
}

void SetTransferCount(Machine& m, int32_t count) {
    State(m).transfer_count = count;
}

const std::string& PathPrefix(const Machine& m) {
    static const std::string kNone;
    return m.data ? m.data->prefix : kNone;
}

std::string PrefixedName(const Machine& m, std::string_view name) {
    std::string s = PathPrefix(m);
    s.append(name);
    if (s.size() > kMaxName) s.resize(kMaxName);
    return s;
}

InternetHooks& Internet(Machine& m) {
    return State(m).internet;
}

void SetTextDrawer(Machine& m, TextDrawer draw) {
    if (m.data) m.data->display.draw_text = draw;
}

const ReadSourceInfo& LastReadSource(const Machine& m) {
    static const ReadSourceInfo kNone;
    return m.data ? m.data->read_source : kNone;
}

std::string ReadName(Machine& m) {
    CountedString s;
    interp::ReadString(m, s);
    return s.str();
}

std::string ReadPrefixedName(Machine& m) {
    CountedString s;
    interp::ReadString(m, s);
    return PrefixedName(m, s.view());
}

FieldFileOperands ReadFieldFileOperands(Machine& m) {
    FieldFileOperands o;
    o.field = interp::ReadRef(m);
    o.name = ReadPrefixedName(m);
    o.first = interp::ReadNat(m);
    o.count = interp::ReadNat(m);
    return o;
}

// A float target receives the converted value, so 3 is stored as the bits of 3.0f rather than as
// 3; any other target gets the integer's bits unchanged. A failed store into a field element also
// stops the run.
void StoreResult(Machine& m, int32_t value, const interp::Ref& ref) {
    uint32_t bits = IsFloatTarget(m, ref) ? FloatToBits(static_cast<float>(value))
                                          : static_cast<uint32_t>(value);
    interp::StoreNumber(m, bits, ref);
    if (ref.kind == OperandKind::kFieldElement && (m.err.word & interp::kErrorMask) != 0)
        interp::Stop(m);
}

// Only text elements, text fields and lists turn a store error into a stop; for other targets the
// error stays set and the run goes on.
void StoreText(Machine& m, std::string_view value, const interp::Ref& ref) {
    interp::StoreString(m, value, ref);
    const bool element = ref.kind == OperandKind::kTextElement ||
                         ref.kind == OperandKind::kTextField ||
                         ref.kind == OperandKind::kStringList;
    if (element && (m.err.word & interp::kErrorMask) != 0) interp::Stop(m);
}

// True while the operand cursor has not reached the end of the current instruction, so a command
// can tell whether more operands follow.
bool MoreOperands(const Machine& m) {
    return m.code.op < m.code.pc + m.code.length;
}

// Without a recognise hook, the result is 0 and the name is left unchanged.
int Recognise(Machine& m, std::string& name) {
    auto* recognise = State(m).internet.recognise;
    return recognise ? recognise(m, name) : 0;
}

void RegisterDataCommands(interp::DispatchTable& t) {
    RegisterTextCommands(t);
    RegisterBlockCommands(t);
    RegisterFileCommands(t);
    RegisterIniCommands(t);
    RegisterListCommands(t);
    RegisterDirectoryCommands(t);
    RegisterSystemCommands(t);
    RegisterDatabaseCommands(t);
}

}  // namespace korvel::data
