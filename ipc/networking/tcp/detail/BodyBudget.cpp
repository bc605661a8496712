/*
 * Keeps a process-wide count of reserved bytes in one atomic, without a lock.
 */
#include "ipc/networking/tcp/detail/BodyBudget.hpp"

namespace IPC::Networking::TCP::Detail {

BodyBudget& BodyBudget::Instance() {
    static BodyBudget budget;
    return budget;
}

bool BodyBudget::Reserve(std::uint64_t aBytes) {
    auto used = mUsed.load();
    do {
        // Compared by subtraction, since used + aBytes could wrap for a huge aBytes.
        if (aBytes > Limit - used) {
            return false;
        }
    } while (!mUsed.compare_exchange_weak(used, used + aBytes));
    return true;
}

void BodyBudget::Release(std::uint64_t aBytes) {
    mUsed.fetch_sub(aBytes);
}

} // namespace IPC::Networking::TCP::Detail
