/*
 * Limits how many conversations run per address by counting places under one mutex. Enter either
 * takes a place and calls the start function, or queues it; the slot passed to it calls Leave when
 * its last copy is destroyed. Leave hands that place to the oldest waiting start, or frees it.
 * Starts run without the lock held, since they may come back into this class.
 */
#include "ipc/networking/managers/SendWindow.hpp"

#include <utility>

#include <asio/post.hpp>

namespace IPC::Networking::Managers {

std::shared_ptr<SendWindow> SendWindow::Make(asio::any_io_executor aExecutor, std::size_t aPerAddress) {
    return std::shared_ptr<SendWindow>(new SendWindow(std::move(aExecutor), aPerAddress));
}

// A limit of 0 becomes 1: with 0, Enter would queue every conversation, and no slot would ever
// exist whose end could start one.
SendWindow::SendWindow(asio::any_io_executor aExecutor, std::size_t aPerAddress)
    : mExecutor(std::move(aExecutor)), mPerAddress(aPerAddress == 0 ? 1 : aPerAddress) {}

void SendWindow::Enter(const std::string& aAddress, Start aStart) {
    {
        std::lock_guard lock(mMutex);
        if (mClosed) {
            return;
        }
        auto& address = mAddresses[aAddress];
        if (address.mRunning >= mPerAddress) {
            address.mWaiting.push_back(std::move(aStart));
            return;
        }
        ++address.mRunning;
    }
    // The place is already counted, so the lock can go first. If aStart drops its slot at once,
    // Leave locks mMutex again, which would deadlock on a mutex still held here.
    aStart(MakeSlot(aAddress));
}

SendWindow::Slot SendWindow::MakeSlot(const std::string& aAddress) {
    // Made in place and never copied: its end is the end of the conversation's place.
    class Place {
    public:
        Place(std::weak_ptr<SendWindow> aWindow, std::string aAddress)
            : mWindow(std::move(aWindow)), mAddress(std::move(aAddress)) {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() {
            if (auto window = mWindow.lock()) {
                window->Leave(mAddress);
            }
        }

    private:
        std::weak_ptr<SendWindow> mWindow;
        std::string mAddress;
    };
    return std::make_shared<const Place>(weak_from_this(), aAddress);
}

void SendWindow::Close() {
    std::map<std::string, Address> dropped;
    {
        std::lock_guard lock(mMutex);
        mClosed = true;
        dropped.swap(mAddresses);
    }
    // Destroyed outside the lock: a dropped conversation's handlers may hold places of their own.
}

void SendWindow::Leave(const std::string& aAddress) {
    Start next;
    {
        std::lock_guard lock(mMutex);
        if (mClosed) {
            return;
        }
        const auto found = mAddresses.find(aAddress);
        if (found == mAddresses.end()) {
            return;
        }
        auto& address = found->second;
        if (address.mWaiting.empty()) {
            // The count falls only when nobody waits. With a limit of 2, two running and one
            // waiting, the first Leave keeps mRunning at 2, the second lowers it to 1, and the
            // third erases the entry, so idle addresses do not pile up.
            if (--address.mRunning == 0) {
                mAddresses.erase(found);
            }
            return;
        }
        // The place goes to the next one at once, so that no newcomer overtakes it.
        next = std::move(address.mWaiting.front());
        address.mWaiting.pop_front();
    }
    // Posted because a start that ends at once would otherwise nest Leave inside Leave, as deep as
    // the queue is long.
    asio::post(mExecutor, [self = shared_from_this(), address = aAddress, next = std::move(next)] {
        next(self->MakeSlot(address));
    });
}

std::size_t SendWindow::Running(const std::string& aAddress) const {
    std::lock_guard lock(mMutex);
    const auto found = mAddresses.find(aAddress);
    return found == mAddresses.end() ? 0 : found->second.mRunning;
}

std::size_t SendWindow::Waiting(const std::string& aAddress) const {
    std::lock_guard lock(mMutex);
    const auto found = mAddresses.find(aAddress);
    return found == mAddresses.end() ? 0 : found->second.mWaiting.size();
}

} // namespace IPC::Networking::Managers
