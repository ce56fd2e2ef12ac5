// The text-to-integer conversion against the reference reading.
#include <cstdint>
#include <cstdlib>

#include "Reference.h"
#include "System.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<int32_t> expected = ReferenceStrToInt(text);
    try {
        int32_t value = StrToInt(AnsiString(text));
        // A successful conversion must match the reference, and succeeding where the reference
        // rejects aborts too.
        if (!expected || *expected != value) abort();
    } catch (const EConvertError& error) {
        // A thrown error must agree with the reference's rejection, and its message must quote the
        // input exactly.
        if (expected) abort();
        if (error.Message != AnsiString("'") + AnsiString(text) + "' は整数ではありません") abort();
    }
    return 0;
}
