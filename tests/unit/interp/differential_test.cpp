// Generated programs run twice, once through the decoded fast path and once with it off
// (every instruction read from its bytes); after every run the machine states must be
// the same: variables, strings, fields, the error word, file and library errors, the
// exit code. The programs mix what the fast path compiles (assignments of every target,
// counting, FOR/NEXT, conditions, calls, string building, array elements) with what it
// leaves to the handlers, and run into errors on purpose now and then (division by zero,
// bad indices, a disposed array).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "compiler/compiler.h"
#include "harness.h"
#include "progfile/builtins.h"
#include "progfile/writer.h"

namespace korvel::testing {
namespace {

// Builds a random but reproducible source program: a fixed head of declarations, three functions
// and three procedures, then a main block of random statements. Each Program call clears out_ but
// keeps the random stream going, so the test makes a new Generator for each seed.
class Generator {
  public:
    // The same seed gives the same program with the same standard library, so a failing seed can
    // be rerun and its source printed.
    explicit Generator(uint32_t seed) : rng_(seed) {}

    std::string Program() {
        out_.clear();
        Line("DEF(A)\nDEF(B)\nDEF(C)\nDEF(D)\nDEF(I)\nDEF(J)\nDEF(R1)\nDEF(R2)");
        Line("DEFF(F)\nDEFF(G)\nDEFS(S)\nDEFS(T)");
        Line("DEFAI(ARR, 10)\nDEFAI(GRID, 3, 4)\nDEFAF(REALS, 5)\nDEFAB(BYTES, 6)");
        Line("DEF(E)\nDEFAI(EXTRA, 3)");
        Line("FUNCTION FI(N: INTEGER): INTEGER");
        Line("LOCALS(K: INTEGER)");
        // The body may read the parameter N but gets no calls, so FI never calls itself.
        Line("K := " + IntExpr(1, "N", false));
        Line("RESULT := K + N");
        Line("RETURN");
        // Recursion with a condition and calls inside the body: each level's RETURN, and
        // the calls' results, come back through the records of the level above.
        Line("FUNCTION FR(N: INTEGER): INTEGER");
        // The base case takes N below 1, 2 or 3. The callers pass -1 to 7, so a negative or small
        // N returns at once. For example, with a threshold of 2, FR(3) calls FR(2), FR(1) and
        // FI(3), and FR(2) calls FR(1) and FR(0), both of which are base cases.
        Line("IF N < " + std::to_string(Pick(1, 3)));
        Line("RESULT := N + " + IntExpr(1, "N", false));
        Line("ELSE");
        Line("RESULT := FR(N - 1) " + std::string(Chance(50) ? "+" : "-") + " FR(N - 2) + FI(N)");
        Line("ENDIF");
        Line("RETURN");
        Line("FUNCTION FF(X: FLOAT): FLOAT");
        Line("RESULT := X * 0.5 + " + FloatExpr(1, false));
        Line("RETURN");
        Line("PROCEDURE P(N: INTEGER; H: FLOAT)");
        Line("LOCALS(K: INTEGER; W: FLOAT; U: STRING)");
        Line("K := N * 2");
        Line("W := H + K");
        // U and then T grow on every call of P, because T is prefixed with 'p' + S each time.
        Line("U := 'p' + S");
        Line("INC(K, N)");
        Line("A := A + K");
        Line("F := F + W");
        Line("T := U + T");
        Line("RETURN");
        // Calls from a procedure (each RETURN goes back to its own caller), a parameter by
        // reference, and on the second call a new array, which drops every decoded
        // instruction while calls are under way.
        Line("PROCEDURE Q(N: INTEGER; VAR V: INTEGER)");
        Line("P(N, 0.5)");
        Line("INC(E)");
        Line("IF E = 2");
        Line("NEW(EXTRA)");
        Line("ENDIF");
        Line("V := V + N");
        Line("RETURN");
        Line("PROCEDURE R(N: INTEGER)");
        Line("P(N + 1, 1.5)");
        Line("IF N > 0");
        // C is passed for the VAR parameter, so Q's V := V + N changes the global C.
        Line("Q(N, C)");
        Line("ENDIF");
        Line("D := D + N");
        Line("RETURN");
        Line("BEGIN");
        // The main block allocates these four arrays only; EXTRA stays unallocated until the
        // second call of Q.
        Line("NEW(ARR)\nNEW(GRID)\nNEW(REALS)\nNEW(BYTES)");
        // There are 6 to 14 top-level statements, and any of them may open nested blocks.
        for (int n = Pick(6, 14); n > 0; --n)
            Statement(0);
        Line("END");
        return out_;
    }

  private:
    // Both ends are inclusive, so Pick(0, 3) is one of four values.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // The draw is from 1 to 100, so Chance(30) holds for 30 of the 100 values.
    bool Chance(int percent) { return Pick(1, 100) <= percent; }
    void Line(const std::string& s) {
        out_ += s;
        out_ += '\n';
    }

    // Only A to D are handed out here, so no generated assignment touches a FOR or REPEAT counter,
    // and every loop stays finite.
    std::string IntVar() {
        static const char* names[] = {"A", "B", "C", "D"};
        return names[Pick(0, 3)];
    }
    std::string Index(int lo, int hi) {
        // Now and then just outside the array.
        if (Chance(3)) return std::to_string(Chance(50) ? lo - 1 : hi + 1);
        // x & 3 is 0 to 3, so the index is 1 to 4. For GRID's first index, whose range is 1 to 3,
        // that can also land one past the end.
        if (Chance(30)) return "1 + (" + IntVar() + " & 3)";
        return std::to_string(Pick(lo, hi));
    }
    // Only integer and byte arrays are used here; REALS is taken by the float expressions.
    std::string Element() {
        switch (Pick(0, 2)) {
            case 0:
                return "ARR[" + Index(1, 10) + "]";
            case 1:
                return "GRID[" + Index(1, 3) + ", " + Index(1, 4) + "]";
            default:
                return "BYTES[" + Index(1, 6) + "]";
        }
    }
    // Built-in functions, read from the code bytes by the fast path too: the terms after
    // them must be found where the byte readers leave off.
    std::string Builtin() {
        switch (Pick(0, 9)) {
            case 0:
                return "LEN(S)";
            case 1:
                return "ABS(" + IntVar() + ")";
            case 2:
                return "MAX(" + IntVar() + ", " + std::to_string(Pick(-9, 9)) + ")";
            case 3:
                return "MAKELONG(" + IntVar() + ", 7)";
            case 4:
                return "ROUND(G * 2.5)";
            case 5:
                return "ASC(T + 'q')";
            case 6:
                return "HIWORD(" + IntVar() + ")";
            case 7:
                return "SGN(" + IntVar() + " - 3)";
            case 8:
                return "LEN(MID(S, 2, 3) + STR(" + IntVar() + ", 4))";
            default:
                return "TRUNC(F)";
        }
    }
    // Cases 2 and 3 both give the local, so inside a body the parameter is twice as likely as any
    // other leaf. Case 7, a call of FI, is only drawn when calls are allowed.
    std::string IntLeaf(const std::string& local, bool calls) {
        switch (Pick(0, calls ? 7 : 6)) {
            case 0:
                return std::to_string(Pick(-20, 20));
            case 1:
                // Constants up to two thousand million make +, - and * overflow, so both paths
                // must wrap the same way.
                return std::to_string(Pick(-2000000000, 2000000000));
            case 2:
            case 3:
                return local.empty() ? IntVar() : local;
            case 4:
                return IntVar();
            case 5:
                return Element();
            case 6:
                return Builtin();
            default:
                return "FI(" + IntVar() + ")";
        }
    }
    // A depth of 0, or a 30 % chance at each level, ends the recursion in a leaf, so a depth of 3
    // gives at most eight leaves.
    std::string IntExpr(int depth, const std::string& local = "", bool calls = true) {
        if (depth <= 0 || Chance(30)) return IntLeaf(local, calls);
        static const char* ops[] = {" + ",  " - ",   " * ",   " DIV ", " MOD ", " & ",  " | ",
                                    " = ",  " < ",   " > ",   " <> ",  " <= ",  " >= ", " AND ",
                                    " OR ", " XOR ", " SHL ", " SHR ", " / "};
        std::string op = ops[Pick(0, 18)];
        // The right operand is drawn before the left one. Changing the order of draws changes
        // every program made for a given seed.
        std::string right = IntExpr(depth - 1, local, calls);
        // Division by a variable or an element may meet zero: an error the run ends with.
        if ((op == " DIV " || op == " MOD " || op == " / ") && !Chance(20))
            right = std::to_string(Pick(1, 9));
        std::string e = IntExpr(depth - 1, local, calls) + op + right;
        // Parentheses, added 40 % of the time, change how the compiler groups the operators and so
        // change the emitted bytes.
        return Chance(40) ? "(" + e + ")" : e;
    }
    std::string FloatLeaf(bool calls) {
        switch (Pick(0, calls ? 6 : 5)) {
            case 0:
                return std::to_string(Pick(-50, 50)) + ".25";
            case 1:
                return "F";
            case 2:
                return "G";
            case 3:
                // An integer variable inside a float expression makes the paths convert between
                // the types.
                return IntVar();
            case 4:
                return "REALS[" + Index(1, 5) + "]";
            case 5:
                return "0.5";
            default:
                return "FF(G)";
        }
    }
    std::string FloatExpr(int depth, bool calls = true) {
        if (depth <= 0 || Chance(30)) return FloatLeaf(calls);
        static const char* ops[] = {" + ", " - ", " * ", " / "};
        std::string e = FloatExpr(depth - 1, calls) + ops[Pick(0, 3)] + FloatExpr(depth - 1, calls);
        return Chance(40) ? "(" + e + ")" : e;
    }
    // Case 3 and the prefixing in P make T grow quickly, so long strings are exercised too.
    std::string StrExpr() {
        switch (Pick(0, 5)) {
            case 0:
                return "'abc'";
            case 1:
                return "S + 'x'";
            case 2:
                return "T + S";
            case 3:
                return "'long text ' + T + T + T";
            case 4:
                return "HEX(" + IntVar() + ", 4) + CHR(65 + (" + IntVar() + " & 7)) + S";
            default:
                return "STR(" + IntVar() + ", 0) + S";
        }
    }
    // Case 0 uses a bare integer expression as the condition. Case 3 joins two comparisons with &,
    // and its string comparison needs the string operators in a condition.
    std::string Condition() {
        switch (Pick(0, 4)) {
            case 0:
                return IntExpr(2);
            case 1: {
                static const char* relations[] = {" > ", " < ", " = ", " <> ", " <= ", " >= "};
                return FloatExpr(1) + relations[Pick(0, 5)] + FloatExpr(1);
            }
            case 2:
                return "S = 'abc'";
            case 3:
                return "(T + S <> S) & (" + IntVar() + " < LEN(T))";
            default:
                return IntVar() + " > " + std::to_string(Pick(-5, 5));
        }
    }

    // From depth 2 on, only kinds 0 to 11 are drawn, which excludes FOR, block IF, REPEAT and the
    // one-line IF. Nesting therefore stops at two levels, and depths 0 and 1 each have their own
    // loop variable.
    void Statement(int depth) {
        const int kind = Pick(0, depth >= 2 ? 11 : 15);
        switch (kind) {
            case 0:
            case 1:
                Line(IntVar() + " := " + IntExpr(3));
                break;
            case 2:
                Line(std::string(Chance(50) ? "F" : "G") + " := " + FloatExpr(2));
                break;
            case 3:
                Line(Element() + " := " + IntExpr(2));
                break;
            case 4:
                Line("REALS[" + Index(1, 5) + "] := " + FloatExpr(2));
                break;
            case 5:
                Line(std::string(Chance(50) ? "S" : "T") + " := " + StrExpr());
                break;
            case 6:
                // The target is an integer variable 70 % of the time; otherwise an element or F,
                // about 15 % each. A step is added half the time.
                Line(std::string(Chance(50) ? "INC(" : "DEC(") +
                     (Chance(70)   ? IntVar()
                      : Chance(50) ? Element()
                                   : "F") +
                     (Chance(50) ? ", " + IntExpr(1) : "") + ")");
                break;
            case 7:
                // Procedure arguments carry no function calls, so the arguments are evaluated
                // without nested calls.
                if (Chance(60))
                    Line("P(" + IntExpr(1, "", false) + ", " + FloatExpr(1, false) + ")");
                else if (Chance(50))
                    Line("Q(" + IntExpr(1, "", false) + ", " + IntVar() + ")");
                else
                    Line("R(" + IntExpr(1, "", false) + ")");
                break;
            case 8:
                // FR gets a constant from -1 to 7, which keeps the recursion's depth and number of
                // calls bounded.
                if (Chance(70))
                    Line(IntVar() + " := FI(" + IntExpr(1) + ") + " + IntExpr(1));
                else
                    Line(IntVar() + " := FR(" + std::to_string(Pick(-1, 7)) + ") + " + IntExpr(1));
                break;
            case 9:
                // After a DISPOSE without a NEW, later reads or writes of ARR meet the disposed
                // array and end the run with an error.
                if (Chance(15)) {
                    Line("DISPOSE(ARR)");
                    if (Chance(50)) Line("NEW(ARR)");
                } else {
                    // The argument is 1 in 80 % of cases, otherwise 0.
                    Line("FIELDBASE(" + std::to_string(Chance(80) ? 1 : 0) + ")");
                }
                break;
            case 10:
            case 11:
                Line(std::string(Chance(50) ? "A" : "B") + " := " + IntExpr(1) + " + " + Element());
                break;
            case 12: {
                const std::string v = depth == 0 ? "I" : "J";
                // The start is -2 to 3 and the end -1 to 8, so the start can exceed the end. For
                // example, FOR I := 3 TO -1.
                Line("FOR " + v + " := " + std::to_string(Pick(-2, 3)) + " TO " +
                     std::to_string(Pick(-1, 8)) + " DO");
                for (int n = Pick(1, 4); n > 0; --n)
                    Statement(depth + 1);
                Line("NEXT(" + v + ")");
                break;
            }
            case 13:
                Line("IF " + Condition());
                for (int n = Pick(1, 3); n > 0; --n)
                    Statement(depth + 1);
                if (Chance(50)) {
                    Line("ELSE");
                    Statement(depth + 1);
                }
                Line("ENDIF");
                break;
            case 14: {
                const std::string r = depth == 0 ? "R1" : "R2";
                Line(r + " := 0");
                Line("REPEAT");
                Line("INC(" + r + ")");
                for (int n = Pick(1, 3); n > 0; --n)
                    Statement(depth + 1);
                // R is incremented before the body and the limit is at least 1, so the loop ends
                // after at most five passes.
                Line("UNTIL " + r + " >= " + std::to_string(Pick(1, 5)));
                break;
            }
            default:
                Line("IF " + Condition() + " THEN " + IntVar() + " := " + IntExpr(2));
                break;
        }
    }

    std::mt19937 rng_;
    std::string out_;
};

// Everything the two runs must agree on. numeric holds the raw bytes of all numeric variables, so
// integer and float bits are compared exactly.
struct Outcome {
    std::vector<uint8_t> numeric;
    std::vector<std::string> strings;
    std::vector<std::vector<uint8_t>> fields;
    uint32_t error_word = 0, file_error = 0, library_error = 0;
    uint8_t exit_code = 0;
    uint32_t frame_depth = 0;
    uint32_t poll_countdown = 0;  // the window system is polled after as many instructions
};

// Compiles a source held in memory into program-file bytes.
compiler::Result CompileSource(const std::string& source, Bytes& bytes) {
    compiler::Options o;
    o.source = "/gen/MAIN.KVT";
    o.read_file = [&](const std::string&, std::string& out) {
        out = source;
        return true;
    };
    progfile::ProgramImage image;
    compiler::Result r = compiler::CompileToImage(o, image);
    // bytes is written only when compilation succeeds; on failure it keeps what the caller passed.
    if (r.ok) bytes = progfile::BuildProgramBytes(image);
    return r;
}

// Each call builds its own TestMachine, so the fast and slow runs share no state and only the
// fast_path flag differs.
Outcome RunOnce(const Bytes& bytes, bool fast) {
    TestMachine t;
    t.m.fast_path = fast;
    progfile::MemorySource src(bytes);
    progfile::Program p;
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(progfile::ReadMainProgram(src, p).ok);
    interp::InstallProgram(t.m, std::move(p));
    interp::Run(t.m);
    Outcome o;
    o.numeric = t.m.values.numeric;
    for (const auto& s : t.m.values.strings)
        o.strings.emplace_back(reinterpret_cast<const char*>(s.data() + 1), s[0]);
    for (const auto& f : t.m.values.numeric_fields) {
        std::vector<uint8_t> bytes_of_field;
        // A field with no storage, such as an unallocated or disposed array, is recorded as an
        // empty vector, so both runs must agree on that too.
        if (f->storage) bytes_of_field.assign(f->storage.get(), f->storage.get() + f->storage_size);
        o.fields.push_back(std::move(bytes_of_field));
    }
    o.error_word = t.m.err.word;
    o.file_error = t.m.err.file_error;
    o.library_error = t.m.err.library_error;
    o.exit_code = t.m.err.exit_code;
    o.frame_depth = t.m.values.frame_depth;
    o.poll_countdown = t.m.poll_countdown;
    return o;
}

TEST(FastPath, GeneratedProgramsEndInTheSameStateWithAndWithoutIt) {
    int compiled = 0, ended_by_error = 0;
    // There are 1000 fixed seeds; each must compile and end in the same state on both paths.
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        Generator g(seed);
        const std::string source = g.Program();
        Bytes bytes;
        const compiler::Result r = CompileSource(source, bytes);
        ASSERT_TRUE(r.ok) << "seed " << seed << ": error " << r.error << " " << r.message
                          << " at line " << r.line << "\n"
                          << source;
        ++compiled;
        const Outcome fast = RunOnce(bytes, true);
        const Outcome slow = RunOnce(bytes, false);
        // Errors are counted from the byte-path run; the counter feeds the bounds checked after
        // the loop.
        if ((slow.error_word & interp::kErrorMask) != 0) ++ended_by_error;
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + source);
        EXPECT_EQ(fast.error_word, slow.error_word);
        EXPECT_EQ(fast.file_error, slow.file_error);
        EXPECT_EQ(fast.library_error, slow.library_error);
        EXPECT_EQ(fast.exit_code, slow.exit_code);
        EXPECT_EQ(fast.frame_depth, slow.frame_depth);
        EXPECT_EQ(fast.poll_countdown, slow.poll_countdown);
        EXPECT_TRUE(fast.numeric == slow.numeric) << "numeric variables differ";
        EXPECT_EQ(fast.strings, slow.strings);
        EXPECT_TRUE(fast.fields == slow.fields) << "array contents differ";
        // The loop stops at the first seed that fails, so one failure does not bury the output
        // under a thousand traces.
        if (HasFailure()) break;
    }
    EXPECT_EQ(compiled, 1000);
    // The generator must reach the error paths as well as the normal end.
    EXPECT_GT(ended_by_error, 25);
    // More than 25 and fewer than 750 runs ending in an error mean that errors neither vanish nor
    // swamp the normal end.
    EXPECT_LT(ended_by_error, 750);
}

// Every built-in function inside an expression, followed by more terms: the fast path
// reads the call from the bytes and must find the next term exactly where the byte
// readers leave off, for every argument signature.
TEST(FastPath, EveryBuiltInFunctionLeavesTheFollowingTermsInStep) {
    for (const auto& b : progfile::kBuiltinTable) {
        // The loop uses the table's argument signature: 's' gives a string, 'c' a one-character
        // string, 'f' a float, and anything else an integer expression.
        if (b.args == "l") continue;  // STARTFSEL takes a variable the selector fills
        std::string call = std::string(b.name) + "(";
        for (size_t i = 0; i < b.args.size(); ++i) {
            if (i) call += ", ";
            switch (b.args[i]) {
                case 's':
                    call += "'C:\\DIR\\NAME.EXT' + S";
                    break;
                case 'c':
                    call += "'x'";
                    break;
                case 'f':
                    call += "0.5 * G";
                    break;
                default:
                    call += "A + 2";
                    break;
            }
        }
        call += ")";
        std::string line;
        // The line is picked by result kind: a string result goes to S, 'f' or 'n' to G, and
        // anything else to B.
        if (b.delivers_string())
            line = "S := " + call + " + '|' + STR(A, 3)";
        else if (b.result == 'f' || b.result == 'n')
            line = "G := " + call + " + A * 2";
        else
            line = "B := " + call + " + A * 2 - B";
        // The same line runs twice with A incremented in between, so each call is decoded at a
        // second position and with other arguments.
        const std::string source =
            "DEF(A, 5)\nDEF(B, 9)\nDEFF(G)\nDEFS(S, 'start')\nBEGIN\nG := 0.25\n" + line +
            "\nA := A + 1\n" + line + "\nEND\n";
        Bytes bytes;
        const compiler::Result r = CompileSource(source, bytes);
        ASSERT_TRUE(r.ok) << b.name << ": error " << r.error << " " << r.message << "\n" << source;
        const Outcome fast = RunOnce(bytes, true);
        const Outcome slow = RunOnce(bytes, false);
        SCOPED_TRACE(source);
        EXPECT_EQ(fast.error_word, slow.error_word) << b.name;
        EXPECT_EQ(fast.poll_countdown, slow.poll_countdown) << b.name;
        EXPECT_TRUE(fast.numeric == slow.numeric) << b.name;
        EXPECT_EQ(fast.strings, slow.strings) << b.name;
    }
}

}  // namespace
}  // namespace korvel::testing
