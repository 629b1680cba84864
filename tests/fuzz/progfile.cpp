// Program files as the interpreter loads them: the main-program reader and the chain
// reader over the same bytes. Either loads the program or names why not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "support.h"

#include "progfile/reader.h"
#include "progfile/source.h"

namespace {

void Check(const korvel::progfile::LoadResult& r, const korvel::progfile::Program& p) {
    if (!r.ok) {
        // Not every refusal has an error number, but each says why.
        if (r.detail.empty())
            Fail("refused without a reason (%u/%u)", r.runtime_error, r.file_error);
        return;
    }
    // What a loaded program promises the interpreter: its segments are as large as the
    // header says.
    if (p.code.size() < p.header.code_size || p.numeric.size() < p.header.data_size)
        Fail("segments shorter than the header claims");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    {
        korvel::progfile::MemorySource src(bytes);
        korvel::progfile::Program p;
        Check(korvel::progfile::ReadMainProgram(src, p), p);
    }
    {
        korvel::progfile::MemorySource src(bytes);
        korvel::progfile::Program p;
        Check(korvel::progfile::ReadChainProgram(src, p), p);
    }
    return 0;
}
