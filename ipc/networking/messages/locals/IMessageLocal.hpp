#pragma once

#include <string>

namespace IPC::Networking::Messages::Locals {

// What a message carries that never travels: the peer's address and whether a conversation has finished with it.
class IMessageLocal {
public:
    virtual const std::string& GetIP() const { return mAddress; }
    virtual void SetIP(const std::string& aAddress) { mAddress = aAddress; }

    bool IsFinished() const { return mFinished; }
    void SetFinished(bool aFinished) { mFinished = aFinished; }

protected:
    ~IMessageLocal() = default;

    std::string mAddress;
    bool mFinished = false;
};

} // namespace IPC::Networking::Messages::Locals
