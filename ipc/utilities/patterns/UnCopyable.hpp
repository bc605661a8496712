#pragma once

namespace IPC::Utilities::Patterns {

// Derive from this to forbid copying.
class UnCopyable {
public:
    UnCopyable() = default;
    virtual ~UnCopyable() = default;

    UnCopyable(const UnCopyable&) = delete;
    UnCopyable& operator=(const UnCopyable&) = delete;
    UnCopyable(UnCopyable&&) = default;
    UnCopyable& operator=(UnCopyable&&) = default;
};

} // namespace IPC::Utilities::Patterns
