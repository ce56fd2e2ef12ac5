/*
 * Converts between UTF-8 and code page 932 through two iconv descriptors. Each descriptor is
 * opened once, on first use, as a function-local static, and is then reused for every call.
 * OpenCp932Codec forces both open early and reports the saved errno of the first one that failed.
 * Each conversion function runs a whole string through one descriptor and puts a replacement in
 * place of the bytes it cannot convert.
 */
#include "Codec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace {

class Converter {
public:
    // errno is captured right after iconv_open so that Error() keeps the reason for a failed open;
    // after a successful open the value is never consulted.
    Converter(const char* to, const char* from) : FHandle(iconv_open(to, from)), FError(errno), FTo(to), FFrom(from)
    {
    }
    ~Converter()
    {
        if (Opened()) iconv_close(FHandle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Opened() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    int Error() const { return FError; }  // why it is not open

    // Converts the whole input; an unconvertible sequence is skipped (its
    // lead byte and, for UTF-8, its continuation bytes) and replaced.
    std::string Run(const std::string& input, const std::string& replacement, bool utf8Input)
    {
        if (!Opened()) throw std::runtime_error(std::string("no iconv conversion from ") + FFrom + " to " + FTo);
        std::string output;
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char buffer[256];
        // Resets the shift state, because the static converter is reused across calls and an
        // earlier run may have stopped in the middle of a sequence.
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            char* out = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = iconv(FHandle, &in, &inLeft, &out, &outLeft);
            output.append(buffer, static_cast<size_t>(out - buffer));
            // On success, or on E2BIG when the 256-byte buffer is full, the loop just drains more;
            // any other error means the bytes at in could not be converted.
            if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
            output += replacement;
            size_t skip = 1;
            // For UTF-8 input the skip also covers the following 10xxxxxx bytes, so a three-byte
            // character that cannot be converted gives one replacement, not three.
            if (utf8Input) {
                while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
            }
            in += skip;
            inLeft -= skip;
        }
        return output;
    }

private:
    iconv_t FHandle;
    int FError;
    const char* FTo;
    const char* FFrom;
};

Converter& ToCp932()
{
    static Converter converter("WINDOWS-31J", "UTF-8");
    return converter;
}

Converter& ToUtf8()
{
    static Converter converter("UTF-8", "WINDOWS-31J");
    return converter;
}

}  // namespace

bool OpenCp932Codec()
{
    // Calling each accessor opens its descriptor; errno then carries the saved reason of the first
    // one that failed.
    for (Converter* converter : {&ToCp932(), &ToUtf8()}) {
        if (converter->Opened()) continue;
        errno = converter->Error();
        return false;
    }
    return true;
}

std::string Cp932FromUtf8(const std::string& utf8)
{
    return ToCp932().Run(utf8, "?", true);
}

std::string Utf8FromCp932(const std::string& cp932)
{
    return ToUtf8().Run(cp932, "\xEF\xBF\xBD", false);
}
