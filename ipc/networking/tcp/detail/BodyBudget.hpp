#pragma once

#include <atomic>
#include <cstdint>

namespace IPC::Networking::TCP::Detail {

// The memory that all partly received message bodies of the process may hold at once. A body is read as its
// bytes arrive, not allocated whole when its length is announced; what it holds beyond its first SmallBody bytes
// is counted here, and a body that would take the total beyond Limit ends its connection.
class BodyBudget {
public:
    static constexpr std::uint64_t Limit = 64ull << 20;
    static constexpr std::uint64_t SmallBody = 4096;

    static BodyBudget& Instance();

    // Takes aBytes of the budget; false, and nothing taken, when they are not there.
    bool Reserve(std::uint64_t aBytes);
    void Release(std::uint64_t aBytes);
    std::uint64_t GetUsed() const { return mUsed.load(); }

private:
    std::atomic<std::uint64_t> mUsed{0};
};

// Bytes taken from the budget, given back when it goes.
class BodyReservation {
public:
    BodyReservation() = default;
    ~BodyReservation() { BodyBudget::Instance().Release(mBytes); }
    BodyReservation(const BodyReservation&) = delete;
    BodyReservation& operator=(const BodyReservation&) = delete;

    bool Grow(std::uint64_t aBytes) {
        if (!BodyBudget::Instance().Reserve(aBytes)) {
            return false;
        }
        mBytes += aBytes;
        return true;
    }

private:
    std::uint64_t mBytes = 0;
};

} // namespace IPC::Networking::TCP::Detail
