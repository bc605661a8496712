/*
 * Keeps idle connections in a multimap by address, under one mutex. Keep stores each under a fresh
 * id and starts a timer for it. Take hands out the youngest and leaves its timer running; that
 * timer's Expire then finds no entry with its id and does nothing. Whichever of the two removes an
 * entry first owns its connection.
 */
#include "ipc/networking/managers/KeptConnections.hpp"

#include <utility>

#include <asio/steady_timer.hpp>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/MessageEmpty.hpp"

namespace IPC::Networking::Managers {

using Messages::Message;
using Packets::TypeMessage;
using TCP::Clients::TCPClient;

std::shared_ptr<KeptConnections> KeptConnections::Make() {
    return std::shared_ptr<KeptConnections>(new KeptConnections());
}

bool KeptConnections::Keep(const std::string& aIp, const TCPClient& aClient) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mMutex);
        if (mKept.size() >= KeptInAll || mKept.count(aIp) >= KeptPerPeer) {
            return false;
        }
        // A connection that is taken and kept again gets a new id, so the timer of its earlier
        // stay cannot end it.
        id = ++mNextId;
        mKept.emplace(aIp, Kept{id, aClient, Clock::now()});
    }
    auto client = aClient;
    auto timer = std::make_shared<asio::steady_timer>(client.GetExecutor(), KeepFor);
    // The handler holds the timer, which would otherwise be destroyed on return and its wait
    // cancelled.
    timer->async_wait([timer, weak = weak_from_this(), aIp, id](const std::error_code&) {
        if (auto self = weak.lock()) {
            self->Expire(aIp, id);
        }
    });
    return true;
}

std::optional<TCPClient> KeptConnections::Take(const std::string& aIp) {
    std::lock_guard lock(mMutex);
    const auto [first, last] = mKept.equal_range(aIp);
    auto newest = last;
    for (auto entry = first; entry != last; ++entry) {
        if (newest == last || entry->second.mSince > newest->second.mSince) {
            newest = entry;
        }
    }
    // An entry that has reached its 1000 ms is left to Expire, even when its timer is late.
    if (newest == last || Clock::now() - newest->second.mSince >= KeepFor) {
        return std::nullopt;
    }
    auto client = std::move(newest->second.mClient);
    mKept.erase(newest);
    return client;
}

void KeptConnections::Expire(const std::string& aIp, std::uint64_t aId) {
    std::optional<TCPClient> client;
    {
        std::lock_guard lock(mMutex);
        const auto [first, last] = mKept.equal_range(aIp);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second.mId == aId) {
                client = std::move(entry->second.mClient);
                mKept.erase(entry);
                break;
            }
        }
    }
    if (!client) {
        return;
    }
    // No conversation came: the last one's EOS goes now, and the connection with its last handle.
    Message eos(new Messages::MessageEmpty<Messages::IMessage, TypeMessage::EOS>());
    // A second handle to send on, since the handler takes the first and holds it until the send is
    // over.
    auto connection = *client;
    connection.Send(eos, [client = std::move(*client)](std::error_code) {});
}

} // namespace IPC::Networking::Managers
