#pragma once

namespace IPC::Utilities::Patterns {

// Derive from this to forbid moving.
class UnMoveable {
public:
    UnMoveable() = default;
    virtual ~UnMoveable() = default;

    UnMoveable(const UnMoveable&) = default;
    UnMoveable& operator=(const UnMoveable&) = default;
    UnMoveable(UnMoveable&&) = delete;
    UnMoveable& operator=(UnMoveable&&) = delete;
};

} // namespace IPC::Utilities::Patterns
