#pragma once

// clang 14 (the fuzzing compiler) lacks the builtin behind std::source_location in
// libstdc++ 12; the experimental one is built on builtins that it has.
#if defined(__has_builtin) && __has_builtin(__builtin_source_location)
#include <source_location>
namespace IPC::Utilities {
using SourceLocation = std::source_location;
}
#else
#include <experimental/source_location>
namespace IPC::Utilities {
using SourceLocation = std::experimental::source_location;
}
#endif
