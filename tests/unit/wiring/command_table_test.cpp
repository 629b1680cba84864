// The interpreter's command table as every interpreter wires it: which commands run, and
// that wiring mistakes show at start-up instead of as a silent "not supported".
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "interp/core.h"
#include "interp/engine.h"
#include "interp/player.h"
#include "interp/window.h"
#include "progfile/opcodes.h"
#include "runtime/data/data.h"
#include "runtime/graphics/graphics.h"
#include "runtime/media/media.h"

namespace korvel {
namespace {

using progfile::Op;

// As every interpreter does, with the components kor4play and the stubs carry.
void WireAll(interp::DispatchTable& t) {
    std::vector<std::unique_ptr<interp::Component>> components;
    components.push_back(data::MakeDataComponent());
    components.push_back(data::MakeInternetComponent());
    components.push_back(graphics::MakeGraphicsComponent());
    components.push_back(media::MakeMediaComponent());
    interp::RegisterAllCommands(t, components);
}

// Commands that run in a finished system but have no handler; each would answer "Command
// not supported.". Every component has landed, so none is left: a command that loses its
// handler fails the test.
const std::set<std::string> kNotYetSupported = {};

TEST(CommandTable, CommandsWithoutAHandlerAreAKnownList) {
    interp::DispatchTable t;
    WireAll(t);
    std::set<std::string> missing;
    for (const progfile::OpInfo& info : progfile::kOpTable) {
        if (info.run != progfile::OpRun::kExecuted) continue;
        if (!t.HasHandler(static_cast<Op>(info.number))) missing.insert(info.keyword);
    }
    EXPECT_EQ(missing, kNotYetSupported);
}

TEST(CommandTable, WiringMistakesFailLoudly) {
    interp::DispatchTable t;
    WireAll(t);
    // Every component once more: each of its commands is now a second registration.
    EXPECT_THROW(interp::RegisterCore(t), std::logic_error);
    EXPECT_THROW(data::RegisterDataCommands(t), std::logic_error);
    EXPECT_THROW(data::RegisterInternetCommands(t), std::logic_error);
    EXPECT_THROW(graphics::RegisterGraphicsCommands(t), std::logic_error);
    EXPECT_THROW(media::RegisterMediaCommands(t), std::logic_error);

    interp::DispatchTable fresh;
    // Keywords the compiler resolves never run, so nobody may give them a handler.
    for (Op op : {Op::ELSE, Op::DEF, Op::PROCEDURE, Op::DEFLIST, Op::OP_0}) {
        EXPECT_THROW(fresh.SetCommand(op, interp::NoOperation), std::logic_error)
            << progfile::kOpTable[progfile::OpNumber(op)].keyword;
    }
    fresh.SetCommand(Op::CLOSEFLI, interp::NoOperation);
    EXPECT_TRUE(fresh.HasHandler(Op::CLOSEFLI));
    EXPECT_THROW(fresh.SetCommand(Op::CLOSEFLI, interp::NoOperation), std::logic_error);
}

}  // namespace
}  // namespace korvel
