/*
 * Holds the text of a failure so that MessageModel can nest it in an EROR message; a
 * default-constructed one is empty until Deserialize fills it.
 */
#pragma once

#include <string>

#include "ostrel/IStreamable.hpp"

namespace IPC::Networking::Messages::Contents {

// An error report: its text.
class ContentError final : public ostrel::IStreamable {
public:
    ContentError();
    explicit ContentError(const std::string& aMessage);

    void Serialize() override;
    void Deserialize() override;

    const std::string& GetMessage() const { return mMessage; }

private:
    std::string mMessage;
};

} // namespace IPC::Networking::Messages::Contents
