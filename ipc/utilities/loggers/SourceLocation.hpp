#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace IPC::Utilities {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 with this standard library has no std::source_location; the
// compiler builtins behind it give the same four facts.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* aFile = __builtin_FILE(),
                                            const char* aFunction = __builtin_FUNCTION(),
                                            unsigned aLine = __builtin_LINE(),
                                            unsigned aColumn = __builtin_COLUMN()) noexcept {
        SourceLocation location;
        location.mFile = aFile;
        location.mFunction = aFunction;
        location.mLine = aLine;
        location.mColumn = aColumn;
        return location;
    }

    constexpr const char* file_name() const noexcept { return mFile; }
    constexpr const char* function_name() const noexcept { return mFunction; }
    constexpr unsigned line() const noexcept { return mLine; }
    constexpr unsigned column() const noexcept { return mColumn; }

private:
    const char* mFile = "";
    const char* mFunction = "";
    unsigned mLine = 0;
    unsigned mColumn = 0;
};
#endif

} // namespace IPC::Utilities
