#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/any_io_executor.hpp>

namespace IPC::Networking::Managers {

// How many conversations this machine holds open with one address at once. A folder of thousands of files is
// thousands of announcements: started all at once they would ask the peer for thousands of connections (and TLS
// handshakes) within a moment, more than it admits from one address, and the conversations it refuses fail. Here
// at most PerAddress run with an address; the others wait, in the order they came, for one of them to end.
//
// A conversation holds its place through the Slot it is started with, and gives it up when the last copy of the
// slot goes, which is when the conversation has ended whichever way it ended (answered, kept, failed, moved to a
// new connection and ended there). Thread-safe.
class SendWindow : public std::enable_shared_from_this<SendWindow> {
public:
    using Slot = std::shared_ptr<const void>;
    using Start = std::function<void(Slot)>;

    static constexpr std::size_t PerAddress = 16;

    // Always owned through a std::shared_ptr: slots hold it weakly. A waiting conversation is started through
    // aExecutor, never inside the end of another.
    static std::shared_ptr<SendWindow> Make(asio::any_io_executor aExecutor, std::size_t aPerAddress = PerAddress);

    // Starts aStart now when aAddress has a place free, else when one frees up.
    void Enter(const std::string& aAddress, Start aStart);

    // Drops every conversation still waiting, and starts none from now on: for the owner's end, when the
    // conversations' handlers may no longer run.
    void Close();

    // Conversations running with aAddress, and waiting for a place.
    std::size_t Running(const std::string& aAddress) const;
    std::size_t Waiting(const std::string& aAddress) const;

private:
    struct Address {
        std::size_t mRunning = 0;
        std::deque<Start> mWaiting;
    };

    SendWindow(asio::any_io_executor aExecutor, std::size_t aPerAddress);
    Slot MakeSlot(const std::string& aAddress);
    // A conversation with aAddress ended: the next one waiting takes its place.
    void Leave(const std::string& aAddress);

    asio::any_io_executor mExecutor;
    std::size_t mPerAddress;
    mutable std::mutex mMutex;
    std::map<std::string, Address> mAddresses;
    bool mClosed = false;
};

} // namespace IPC::Networking::Managers
