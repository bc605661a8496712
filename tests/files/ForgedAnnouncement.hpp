#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>

#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace FileBytes {

// An announcement with the given GUID and path, as any peer could put one together.
inline IPC::Networking::Messages::Contents::ContentFileInfo Forge(const IPC::Utilities::GUID& aGuid,
                                                                  const std::filesystem::path& aPath) {
    IPC::Networking::Messages::Contents::ContentFileInfo genuine(aPath, std::nullopt);
    auto bytes = genuine.ToBytes();
    std::copy(aGuid.GetBytes().begin(), aGuid.GetBytes().end(), bytes.begin());
    IPC::Networking::Messages::Contents::ContentFileInfo forged;
    forged.FromBytes(bytes);
    return forged;
}

} // namespace FileBytes
